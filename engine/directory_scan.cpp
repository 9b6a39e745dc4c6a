// Walking a directory tree and scanning each file, with progress and a stop.
#include <algorithm>
#include <thread>

#include "engine/detection_engine.h"
#include "engine/directory_walk.h"
#include "engine/file_filters.h"
#include "engine/path_list.h"
#include "engine/scan_workers.h"
#include "platform/file_attributes.h"
#include "platform/process_paths.h"

namespace quillvarden {

void DetectionEngine::walkScanTree(const std::string& root,
                                   const std::function<void(const std::string&, const std::string&)>& onFile,
                                   const std::function<bool()>& stillWanted,
                                   const std::function<void(const std::string&)>& onUnlistable,
                                   const std::vector<std::string>& excluded) {
    DirectoryWalk walk;
    walk.onFile = onFile;
    walk.enterDirectory = [&](const std::string& path, const std::string& name) {
        if (stillWanted && !stillWanted()) return false;
        if (std::find(excluded.begin(), excluded.end(), path) != excluded.end()) return false;
        return !containsIgnoreCase(name, "quarantine") && !isTrusted(path + platform::kPathSeparator);
    };
    walk.onUnlistable = onUnlistable;
    walkDirectoryTree(root, walk);
}

void DetectionEngine::collectFiles(const std::string& root, std::vector<std::string>& out) {
    walkScanTree(root, [&](const std::string& path, const std::string&) { out.push_back(path); });
}

ScanTicket DetectionEngine::claimDirectoryScan(bool onlyIfIdle) {
    std::lock_guard<std::mutex> lock(scanStateMutex_);
    if (onlyIfIdle && scanning.load()) return 0;
    const ScanTicket ticket = scanEpoch_.load() + 1;
    scanEpoch_.store(ticket);
    scanning.store(true);
    return ticket;
}

ScanTicket DetectionEngine::tryBeginDirectoryScan() { return claimDirectoryScan(true); }

void DetectionEngine::stopDirectoryScan() {
    std::lock_guard<std::mutex> lock(scanStateMutex_);
    // A new epoch: the stopped scan stays stopped even if another starts at once.
    scanEpoch_.store(scanEpoch_.load() + 1);
    scanning.store(false);
}

bool DetectionEngine::scanStillWanted(ScanTicket ticket) const {
    return scanning.load() && scanEpoch_.load() == ticket;
}

void DetectionEngine::endDirectoryScan(ScanTicket ticket) {
    std::lock_guard<std::mutex> lock(scanStateMutex_);
    // Only the scan that owns the flag clears it; a later scan keeps running.
    if (scanEpoch_.load() == ticket) scanning.store(false);
}

bool DetectionEngine::scanDirectory(const std::string& root, const ThreatCallback& onThreat,
                                    const ProgressCallback& onProgress, const OutcomeCallback& onOutcome) {
    return runDirectoryScan(claimDirectoryScan(false), ScanTargets{{root}, {}}, onThreat, onProgress, onOutcome);
}

bool DetectionEngine::runDirectoryScan(ScanTicket ticket, const ScanTargets& targets, const ThreatCallback& onThreat,
                                       const ProgressCallback& onProgress, const OutcomeCallback& onOutcome) {
    PathList files;
    ScanProgress progress;
    // A folder the walk could not list hides files that were not looked at: the scan
    // must not look clean because of it.
    const auto unlistable = [&](const std::string& path) {
        ++progress.unreadableFiles;
        if (onOutcome) {
            FileOutcome outcome;
            outcome.status = ScanStatus::Unreadable;
            onOutcome(path, outcome);
        }
    };
    const auto stillWanted = [&] { return scanStillWanted(ticket); };
    const auto addFile = [&](const std::string& path, const std::string& name) { files.add(path, name); };
    for (const std::string& root : targets.roots) {
        const platform::FileAttributes attributes = platform::fileAttributes(root);
        if (attributes.exists && !attributes.isDirectory) {
            // A file named by itself: scanned like one met in a folder.
            addFile(root, platform::fileNameOf(root));
            continue;
        }
        walkScanTree(root, addFile, stillWanted, unlistable, targets.excluded);
    }

    progress.totalFiles = static_cast<std::int64_t>(files.size());
    progress.running = true;
    if (onProgress) onProgress(progress);

    // Files run on every hardware thread; this thread reports them as they finish,
    // each file's records followed by one progress whose counts only grow.
    ScanWorkers plan;
    plan.fileCount = files.size();
    plan.threads = scanThreads_ != 0 ? scanThreads_ : std::max(1u, std::thread::hardware_concurrency());
    plan.stillWanted = stillWanted;
    plan.pathOf = [&](std::size_t index) { return files.at(index); };
    plan.scan = [&](const std::string& path) {
        ContentSource source = ContentSource::file(path);
        source.stillWanted = stillWanted;  // a stop also ends a long walk into an archive
        return scanGuarded(source);
    };
    plan.finished = [&](const std::string& path, const FileOutcome& outcome) {
        progress.currentFile = path;
        ++progress.scannedFiles;
        if (outcome.notLookedAtWhole()) ++progress.unreadableFiles;
        for (const ThreatInfo& record : outcome.records) {
            ++progress.threatsFound;
            if (onThreat) onThreat(record);
        }
        if (onOutcome) onOutcome(path, outcome);
        if (onProgress) onProgress(progress);
    };
    try {
        runScanWorkers(plan);
    } catch (...) {
        endDirectoryScan(ticket);
        throw;
    }

    progress.running = false;
    progress.currentFile.clear();
    const bool ranToTheEnd = scanStillWanted(ticket);
    endDirectoryScan(ticket);
    if (onProgress) onProgress(progress);
    return ranToTheEnd;
}

}  // namespace quillvarden

// The one detection object every scan runs against. It delegates to parts with one
// job each: the trust list, the detection library (digest tables and rules) and the
// file scanner (the per-file pipeline); it walks directory trees itself. A library is
// read without a lock once in place; a reload puts a whole new one in its place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/code_signing.h"
#include "engine/content_source.h"
#include "engine/detection_library.h"
#include "engine/engine_settings.h"
#include "engine/file_scanner.h"
#include "engine/trust_list.h"
#include "records/scan_progress.h"
#include "records/threat_info.h"

namespace quillvarden {

class INarrator;

// Identifies one directory scan, so that a scan that was stopped cannot be revived
// or end another scan that started after it.
using ScanTicket = std::uint64_t;

// What one scan covers.
struct ScanTargets {
    std::vector<std::string> roots;     // folders and files
    std::vector<std::string> excluded;  // folders never entered (virtual file systems)
};

class DetectionEngine {
public:
    using ThreatCallback = std::function<void(const ThreatInfo&)>;
    using ProgressCallback = std::function<void(const ScanProgress&)>;
    // Each file as it is done (after its threats, before its progress), and each folder
    // the walk could not list (as Unreadable, before the first progress).
    using OutcomeCallback = std::function<void(const std::string& path, const FileOutcome&)>;

    // With the built-in digests and rules until a library is put in place.
    explicit DetectionEngine(EngineSettings settings = {});
    DetectionEngine(const DetectionEngine&) = delete;
    DetectionEngine& operator=(const DetectionEngine&) = delete;

    // The library scans use (DetectionLibrary): each file is scanned whole with the
    // library in place when its scan began. replaceLibrary puts a new one in place at
    // once, without waiting for scans; a library is built whole before (as
    // buildDetectionLibrary does) and not changed after.
    std::shared_ptr<const DetectionLibrary> library() const { return library_.current(); }
    void replaceLibrary(std::shared_ptr<DetectionLibrary> library) { library_.replace(std::move(library)); }

    // One record per rule that matches the content, the built-in rules first, each group
    // in rule order, made for the file as known by its path alone. content is the head of
    // the file; fileSize its real size (the content's size when not given).
    std::vector<ThreatInfo> matchRules(const std::string& path, const std::vector<std::uint8_t>& content,
                                       std::optional<std::uint64_t> fileSize = std::nullopt) const {
        return scanner_.matchRules(path, content, fileSize.value_or(content.size()));
    }

    // The scan pipeline (FileScanner): one file's outcome; the same with a failure
    // inside one file's scan yielding no records; a file's detections, in detector order.
    FileOutcome scan(const ContentSource& source) { return scanner_.scan(source); }
    FileOutcome scanGuarded(const ContentSource& source) { return scanner_.scanGuarded(source); }
    std::vector<ThreatInfo> scanFile(const std::string& path) { return scan(ContentSource::file(path)).records; }
    std::vector<ThreatInfo> scanFileGuarded(const std::string& path) {
        return scanGuarded(ContentSource::file(path)).records;
    }

    // Every file below root, depth first in file-system order; quarantine folders
    // and trusted directories are not entered.
    void collectFiles(const std::string& root, std::vector<std::string>& out);

    // Walks root and scans every file; blocks until done or stopped. Any callback may
    // be empty. True when it ran to the end, false when it was stopped.
    bool scanDirectory(const std::string& root, const ThreatCallback& onThreat, const ProgressCallback& onProgress,
                       const OutcomeCallback& onOutcome = {});

    // Directory-scan ownership. tryBeginDirectoryScan claims the engine for a scan
    // (0 when one runs already); runDirectoryScan then performs it over its roots,
    // each a folder or a file, as one scan: one count of files, one progress. Folders
    // in targets.excluded are not entered.
    ScanTicket tryBeginDirectoryScan();
    bool runDirectoryScan(ScanTicket ticket, const ScanTargets& targets, const ThreatCallback& onThreat,
                          const ProgressCallback& onProgress, const OutcomeCallback& onOutcome = {});
    // Stops the running directory scan before its next file.
    void stopDirectoryScan();
    // A directory scan runs.
    bool isScanning() const { return scanning.load(); }

    // The trust list (TrustList).
    void loadTrustList() { trust_.load(); }
    int addTrustedDir(const std::string& path) { return trust_.add(path); }
    bool removeTrustedDir(const std::string& path) { return trust_.remove(path); }
    std::vector<std::string> listTrustedDirs() const { return trust_.list(); }
    bool isTrusted(const std::string& path) const { return trust_.contains(path); }
    // Counts changes that can change a verdict: of the trust list and of the library.
    std::uint64_t verdictGeneration() const { return trust_.generation() + library_.generation(); }

    // Who tells the records' stories; set before scans start (the program chooses once
    // it knows whether a model writes them later).
    void setNarrator(INarrator* narrator) { scanner_.setNarrator(narrator); }
    // The verdict for a file as scans see it.
    SigningVerdict signingVerdict(const std::string& path) { return scanner_.signingVerdict(path); }

private:
    // stillWanted, when given, is asked before each folder: a stopped scan of a huge
    // tree ends during its walk, not after it. onUnlistable hears of folders that
    // could not be listed.
    void walkScanTree(const std::string& root,
                      const std::function<void(const std::string& path, const std::string& name)>& onFile,
                      const std::function<bool()>& stillWanted = {},
                      const std::function<void(const std::string& path)>& onUnlistable = {},
                      const std::vector<std::string>& excluded = {});
    ScanTicket claimDirectoryScan(bool onlyIfIdle);
    bool scanStillWanted(ScanTicket ticket) const;
    void endDirectoryScan(ScanTicket ticket);

    TrustList trust_;
    LibrarySlot library_;
    FileScanner scanner_;
    const unsigned scanThreads_;

    std::atomic<bool> scanning{false};
    std::mutex scanStateMutex_;  // orders begin, stop and end of directory scans
    std::atomic<ScanTicket> scanEpoch_{0};
};

}  // namespace quillvarden

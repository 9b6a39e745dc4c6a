#include "server/startup_wiring.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "engine/quarantine.h"
#include "platform/console.h"
#include "platform/file_attributes.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "protection/protection_switches.h"
#include "server/records/threat_list.h"
#include "server/scan_runner.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden {

std::vector<std::string> detectionLibraryBases(const std::string& executableDirectory, char sep) {
    std::vector<std::string> bases = {".", "quillvarden"};
    if (!executableDirectory.empty()) bases.push_back(executableDirectory + sep + ".." + sep + "..");
    return bases;
}

LibraryTotals loadDetectionLibraries(DetectionEngine& engine, const std::vector<std::string>& bases, char sep) {
    LibraryTotals totals;
    std::set<std::string> loaded;  // the same path string is loaded once; other spellings are not merged
    for (const std::string& base : bases) {
        const std::string rules = base + sep + "rules";
        if (platform::isDirectory(rules) && loaded.insert("r:" + rules).second) {
            totals.externalRules += engine.loadRuleDirectory(rules);
        }
        const std::string signatures = base + sep + "signatures";
        if (platform::isDirectory(signatures) && loaded.insert("s:" + signatures).second) {
            totals.externalHashes += engine.loadSignatureDirectory(signatures);
        }
    }
    return totals;
}

std::string librarySummaryLine(const DetectionEngine& engine, const LibraryTotals& totals) {
    const std::size_t hashes = engine.signatures().size();
    return "[羽岚 Quillvarden] 检测库加载完成：规则 " + std::to_string(engine.ruleCount()) + " 条(外部新增 " +
           std::to_string(totals.externalRules) + ")，哈希 " + std::to_string(hashes) + " 条(外部新增 " +
           std::to_string(totals.externalHashes) + ")";
}

std::optional<std::string> skippedRulesLine(const DetectionEngine& engine) {
    const std::vector<yara::SkippedRule> skipped = engine.skippedRules();
    if (skipped.empty()) return std::nullopt;
    constexpr std::size_t kNamed = 3;
    std::string line = "[羽岚 Quillvarden] 已跳过 " + std::to_string(skipped.size()) + " 条无法准确评估的规则：";
    for (std::size_t i = 0; i < std::min(kNamed, skipped.size()); ++i) {
        if (i > 0) line += "；";
        line += (skipped[i].name.empty() ? std::string("(未命名)") : skipped[i].name) + "(" + skipped[i].reason + ")";
    }
    if (skipped.size() > kNamed) line += " 等";
    return line;
}

std::string historyDatabasePath() { return platform::pathBesideExecutable("history.db"); }

std::size_t restorePendingThreats(History& history) {
    const std::vector<ThreatInfo> pending = history.pendingDetections();
    for (ThreatInfo record : pending) {
        // Found before and never acted on: it still waits, unless the file is gone.
        record.gone = !platform::fileAttributes(record.filePath).exists;
        addThreat(record);
    }
    return pending.size();
}

std::shared_ptr<AppServices> wireServices() {
    platform::limitHeapArenas(std::max(4u, std::thread::hardware_concurrency()));
    // The narrator comes first: a model, when there is one, loads before the libraries.
    auto services = std::make_shared<AppServices>(AppServicesOptions{}, selectNarrator());
    DetectionEngine& engine = services->engine;
    engine.loadBuiltins();

    const LibraryTotals totals = loadDetectionLibraries(
        engine, detectionLibraryBases(platform::executableDirectory(), platform::kPathSeparator),
        platform::kPathSeparator);
    platform::writeOutLine(librarySummaryLine(engine, totals));
    if (const auto skipped = skippedRulesLine(engine)) platform::writeOutLine(*skipped);
    engine.prepareRules();

    engine.loadTrustList();
    removeUnfinishedQuarantineFiles(services->quarantineDir);
    if (const auto line = services->history.open(historyDatabasePath())) platform::writeErrLine(*line);
    restorePendingThreats(services->history);
    // A schedule whose time came while the program was not running runs now.
    services->scanScheduler.start(services->history, [weak = std::weak_ptr<AppServices>(services)](const std::string& kind) {
        const std::shared_ptr<AppServices> alive = weak.lock();
        if (!alive) return false;
        ScanRequest request;
        request.kind = kind;
        request.targets = targetsOfKind(kind);
        return launchScan(alive, std::move(request));
    });

    services->directoryMonitor.setExtensions(monitoredExtensions());
    if (protectionEnabled.load()) services->startAutostartProtection();
    if (execProtectionEnabled.load()) services->startExecProtection();
    return services;
}

void shutdownServices(AppServices& services) {
    // Directory monitor, autostart monitor, process monitor, then the guards: none
    // of them may still run when the objects they use are released.
    services.scanScheduler.stop();
    services.storyWriter.stop();
    services.stopProtections();
    services.engine.stopDirectoryScan();
    services.scanJobs.waitForAll(std::chrono::seconds(30));
    services.history.flush();
}

}  // namespace quillvarden

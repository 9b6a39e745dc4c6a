#include "server/startup_wiring.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/quarantine.h"
#include "platform/console.h"
#include "platform/data_locations.h"
#include "platform/file_attributes.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "platform/syslog_socket.h"
#include "protection/protection_switches.h"
#include "server/event_log_routes.h"
#include "server/records/json_text.h"
#include "server/records/threat_list.h"
#include "server/scan_runner.h"
#include "ruleengine/yara/parser.h"

namespace quillvarden {

std::vector<std::string> detectionLibraryBases(const std::string& executableDirectory, char sep) {
    std::vector<std::string> bases = {".", "quillvarden"};
    if (!executableDirectory.empty()) bases.push_back(executableDirectory + sep + ".." + sep + "..");
    return bases;
}

std::vector<std::string> programLibraryBases() {
    std::vector<std::string> bases = detectionLibraryBases(platform::executableDirectory(), platform::kPathSeparator);
    std::vector<std::string> more = {platform::dataDirectory()};
    for (const std::string& base : platform::systemLibraryBases()) more.push_back(base);
    for (const std::string& base : more) {
        if (base.empty()) continue;
        // The data folder is often the program's own, reached already by another
        // spelling: its rules must not be loaded (and matched) twice.
        const auto identity = platform::fileIdentity(base);
        const bool met = std::any_of(bases.begin(), bases.end(), [&](const std::string& earlier) {
            if (earlier == base) return true;
            const auto other = platform::fileIdentity(earlier);
            return identity && other && identity->volume == other->volume && identity->index == other->index;
        });
        if (!met) bases.push_back(base);
    }
    return bases;
}

std::string librarySummaryLine(const DetectionLibrary& library) {
    const std::size_t hashes = library.signatures.size();
    return "[羽岚 Quillvarden] 检测库加载完成：规则 " + std::to_string(library.rules.ruleCount()) + " 条(外部新增 " +
           std::to_string(library.externalRules) + ")，哈希 " + std::to_string(hashes) + " 条(外部新增 " +
           std::to_string(library.externalHashes) + ")";
}

std::optional<std::string> skippedRulesLine(const DetectionLibrary& library) {
    const std::vector<yara::SkippedRule> skipped = library.skippedRules();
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

void printLibraryLines(const DetectionLibrary& library, void (*write)(std::string_view)) {
    write(librarySummaryLine(library));
    if (const auto skipped = skippedRulesLine(library)) write(*skipped);
    for (const LibraryFileReport& file : library.files) {
        if (!file.error.empty()) write("[羽岚 Quillvarden] 未能加载 " + file.path + "：" + file.error);
    }
}

std::string historyDatabasePath() { return platform::pathInDataDirectory("history.db"); }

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
    const std::shared_ptr<DetectionLibrary> library =
        buildDetectionLibrary(services->libraryBases, platform::kPathSeparator);
    printLibraryLines(*library, &platform::writeOutLine);
    engine.replaceLibrary(library);

    engine.loadTrustList();
    removeUnfinishedQuarantineFiles(services->quarantineDir);
    if (const auto line = services->history.open(historyDatabasePath())) platform::writeErrLine(*line);
    restorePendingThreats(services->history);
    EventLogOptions logOptions;
    logOptions.directory = platform::pathInDataDirectory("logs");
    if (syslogWanted.load()) logOptions.syslogSocket = platform::defaultSyslogSocket();
    services->eventLog.setEnabled(eventLogWanted.load());
    // The page learns at once when writing starts or stops failing.
    // (The hub outlives the log, whose writer is joined first.)
    services->eventLog.onStatusChange([hub = &services->hub](const EventLogStatus& status) {
        hub->broadcast("event_log_status", dumpCompact(eventLogStatusJson(status)));
    });
    services->eventLog.open(std::move(logOptions), ecs::thisMachine());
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
    services.eventLog.flush();
}

}  // namespace quillvarden

/*
 * Turns detection libraries into JSON and reloads them. librarySummary counts a library.
 * libraryListing adds a record for each file, the skipped rules grouped by reason, and the user's
 * own folders. reloadLibraries builds a fresh library from the configured bases, swaps it into the
 * engine, then reports the summary to the console, the history, the event log and the event-stream
 * hub.
 */
#include "server/library_reload.h"

#include <map>
#include <mutex>

#include "platform/console.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "server/records/json_text.h"
#include "server/records/wall_clock.h"
#include "server/startup_wiring.h"

namespace quillvarden {
namespace {

std::size_t failedFiles(const DetectionLibrary& library) {
    std::size_t failed = 0;
    // A file counts as failed when its error text is non-empty; files that loaded with skipped
    // entries are not counted.
    for (const LibraryFileReport& file : library.files) failed += file.error.empty() ? 0 : 1;
    return failed;
}

nlohmann::json skippedJson(const std::vector<yara::SkippedRule>& skipped) {
    nlohmann::json list = nlohmann::json::array();
    for (const yara::SkippedRule& rule : skipped) list.push_back({{"name", rule.name}, {"reason", rule.reason}});
    return list;
}

}  // namespace

// These are the user's library folder joined with "rules" or "signatures" by the platform
// separator.
std::string userRulesDirectory(const AppServices& services) {
    return services.userLibraryFolder + platform::kPathSeparator + "rules";
}
std::string userSignaturesDirectory(const AppServices& services) {
    return services.userLibraryFolder + platform::kPathSeparator + "signatures";
}

nlohmann::json librarySummary(const DetectionLibrary& library) {
    return {{"externalHashes", library.externalHashes},
            {"externalRules", library.externalRules},
            {"failedFiles", failedFiles(library)},
            {"files", library.files.size()},
            {"hashes", library.signatures.size()},
            {"rules", library.rules.ruleCount()},
            {"skippedRules", library.skippedRules().size()}};
}

nlohmann::json libraryListing(const AppServices& services, const DetectionLibrary& library) {
    nlohmann::json files = nlohmann::json::array();
    // Grouped by the kind of reason, the groups in the order first met.
    std::vector<std::string> order;
    std::map<std::string, nlohmann::json> groups;
    for (const LibraryFileReport& file : library.files) {
        files.push_back({{"entries", file.entries},
                         {"error", file.error},
                         {"kind", file.kind},
                         {"modifiedAtMs", file.modifiedAtMs},
                         {"name", platform::fileNameOf(file.path)},
                         {"path", file.path},
                         {"sha256", file.sha256},
                         {"size", file.size},
                         {"skipped", skippedJson(file.skipped)},
                         {"skippedEntries", file.skippedEntries}});
        // Skip groups are built only from rule files; signature files still list their skipped
        // entries in their own file record.
        if (file.kind != "rules") continue;
        for (const yara::SkippedRule& rule : file.skipped) {
            const std::string group = skipReasonGroup(rule.reason);
            // try_emplace adds a group only the first time its reason is met. For example, reasons
            // grouped as A, B, A give the order [A, B], with A holding two rules.
            auto [at, added] = groups.try_emplace(group, nlohmann::json::array());
            if (added) order.push_back(group);
            at->second.push_back({{"file", file.path}, {"name", rule.name}, {"reason", rule.reason}});
        }
    }
    nlohmann::json grouped = nlohmann::json::array();
    for (const std::string& group : order) {
        nlohmann::json& rules = groups[group];
        grouped.push_back({{"count", rules.size()}, {"reason", group}, {"rules", std::move(rules)}});
    }
    return {{"files", std::move(files)},
            {"skippedGroups", std::move(grouped)},
            {"summary", librarySummary(library)},
            {"userRulesDir", userRulesDirectory(services)},
            {"userSignaturesDir", userSignaturesDirectory(services)}};
}

nlohmann::json reloadLibraries(AppServices& services) {
    // The mutex is static, so it is shared by every call in the process, whoever the services
    // belong to.
    static std::mutex reloading;  // two reloads at once would only do the work twice
    nlohmann::json summary;
    {
        std::lock_guard<std::mutex> lock(reloading);
        std::shared_ptr<DetectionLibrary> library =
            buildDetectionLibrary(services.libraryBases, platform::kPathSeparator);
        printLibraryLines(*library, &platform::writeOutLine);
        // The summary is taken before the library is moved into the engine, since the pointer is
        // empty after the move.
        summary = librarySummary(*library);
        services.engine.replaceLibrary(std::move(library));
    }
    // The old library is freed once the last file scanned with it is done.
    platform::releaseUnusedHeapMemory();
    // The summary is serialised once, and the same text goes to the history line and to the
    // broadcast.
    const std::string data = dumpCompact(summary);
    const std::int64_t at = nowMs();
    services.history.event("libraries_reloaded", "", "ok", data, at);
    // The lambda captures copies of the summary and the timestamp, so it does not depend on this
    // call's locals.
    services.eventLog.record([summary, at] { return ecs::librariesReloaded(summary, at); });
    services.hub.broadcast("libraries_reloaded", data);
    return summary;
}

}  // namespace quillvarden

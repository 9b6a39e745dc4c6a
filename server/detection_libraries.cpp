/*
 * Serves the detection library that DetectionEngine holds. counts and listing read whichever
 * library is current. reload builds a fresh library from the base directories under a mutex and
 * swaps it into the engine. importAndReload copies user files into the user folders before
 * reloading. Each reload also prints the library lines to the console, asks the platform to return
 * freed heap memory, and publishes LibrariesReloaded on the bus.
 */
#include "server/detection_libraries.h"

#include <map>

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "platform/console.h"
#include "platform/heap_memory.h"
#include "platform/process_paths.h"
#include "records/wall_clock.h"
#include "server/library_import.h"
#include "server/startup_wiring.h"
#include "server/stream_events.h"

namespace quillvarden {
namespace {

// A file with a non-empty error string counts as failed; for example, three files with one error
// among them give 1.
std::size_t failedFiles(const DetectionLibrary& library) {
    std::size_t failed = 0;
    for (const LibraryFileReport& file : library.files) failed += file.error.empty() ? 0 : 1;
    return failed;
}

nlohmann::json skippedJson(const std::vector<yara::SkippedRule>& skipped) {
    nlohmann::json list = nlohmann::json::array();
    for (const yara::SkippedRule& rule : skipped) list.push_back({{"name", rule.name}, {"reason", rule.reason}});
    return list;
}

}  // namespace

LibraryCounts libraryCountsOf(const DetectionLibrary& library) {
    LibraryCounts counts;
    counts.externalHashes = static_cast<std::uint64_t>(library.externalHashes);
    counts.externalRules = static_cast<std::uint64_t>(library.externalRules);
    counts.failedFiles = failedFiles(library);
    counts.files = library.files.size();
    counts.hashes = library.signatures.size();
    counts.rules = library.rules.ruleCount();
    counts.skippedRules = library.skippedRules().size();
    return counts;
}

DetectionLibraries::DetectionLibraries(DetectionEngine& engine, const EventBus& bus, std::vector<std::string> bases,
                                       std::string userFolder)
    : engine_(engine), bus_(bus), bases_(std::move(bases)), userFolder_(std::move(userFolder)) {}

// Built on each call from userFolder_, so nothing is cached.
std::string DetectionLibraries::userRulesDirectory() const {
    return userFolder_ + platform::kPathSeparator + "rules";
}

std::string DetectionLibraries::userSignaturesDirectory() const {
    return userFolder_ + platform::kPathSeparator + "signatures";
}

LibraryCounts DetectionLibraries::counts() const { return libraryCountsOf(*engine_.library()); }

// Holds its own shared_ptr to the library, so a reload during the listing swaps the engine's copy
// without freeing this one.
nlohmann::json DetectionLibraries::listing() const {
    const std::shared_ptr<const DetectionLibrary> library = engine_.library();
    nlohmann::json files = nlohmann::json::array();
    // Grouped by the kind of reason, the groups in the order first met.
    std::vector<std::string> order;
    std::map<std::string, nlohmann::json> groups;
    for (const LibraryFileReport& file : library->files) {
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
        // Every file appears in files, but only rules files feed the skipped-rule groups.
        if (file.kind != "rules") continue;
        for (const yara::SkippedRule& rule : file.skipped) {
            const std::string group = skipReasonGroup(rule.reason);
            // try_emplace inserts an empty array only for a group's first rule, and added then
            // records the group in order. For example, reasons A, B, A give groups A then B.
            auto [at, added] = groups.try_emplace(group, nlohmann::json::array());
            if (added) order.push_back(group);
            at->second.push_back({{"file", file.path}, {"name", rule.name}, {"reason", rule.reason}});
        }
    }
    nlohmann::json grouped = nlohmann::json::array();
    for (const std::string& group : order) {
        // Moving the array out of the map does no harm, since groups is not read again.
        nlohmann::json& rules = groups[group];
        grouped.push_back({{"count", rules.size()}, {"reason", group}, {"rules", std::move(rules)}});
    }
    return {{"files", std::move(files)},
            {"skippedGroups", std::move(grouped)},
            {"summary", libraryCountsJson(libraryCountsOf(*library))},
            {"userRulesDir", userRulesDirectory()},
            {"userSignaturesDir", userSignaturesDirectory()}};
}

// The mutex covers building, printing and the swap. The heap release and the event come after it,
// so a waiting reload can start without them.
LibraryCounts DetectionLibraries::reload() {
    LibraryCounts counts;
    {
        std::lock_guard<std::mutex> lock(reloading_);
        std::shared_ptr<DetectionLibrary> library = buildDetectionLibrary(bases_, platform::kPathSeparator);
        printLibraryLines(*library, &platform::writeOutLine);
        counts = libraryCountsOf(*library);
        engine_.replaceLibrary(std::move(library));
    }
    // The old library is freed once the last file scanned with it is done.
    platform::releaseUnusedHeapMemory();
    bus_.publish(LibrariesReloaded{counts, nowMs()});
    return counts;
}

LibraryImported DetectionLibraries::importAndReload(const std::vector<std::string>& paths) {
    LibraryImported imported;
    imported.files = importLibraryFiles(paths, userRulesDirectory(), userSignaturesDirectory());
    // When nothing was copied there is no reload, and the counts are those of the library already
    // loaded.
    imported.reloaded = !imported.files.copied.empty();
    imported.counts = imported.reloaded ? reload() : counts();
    return imported;
}

}  // namespace quillvarden

/*
 * Maps each program event to the name and JSON the page's event stream carries, or to nothing, and
 * sends the result out through the hub. streamEventOf visits the event variant with one lambda per
 * alternative. Most lambdas build their JSON inline, while the protection alert, blocked program,
 * library counts, library import and event log status have named builders so other callers can
 * reuse the same shape. streamToPages is the only function here that reaches the hub, and it
 * compacts the JSON before broadcasting.
 */
#include "server/stream_events.h"

#include "protection/autostart_alert.h"
#include "records/json_text.h"
#include "server/sse_hub.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// Merges the lambdas below into one callable for std::visit; each alternative of ProgramEvent
// needs a matching lambda, or the visit does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

using Maybe = std::optional<StreamEvent>;

// "新建" for Created, "修改" for Modified, "重命名" for a new name.
const char* fileActionLabelCn(FileAction action) {
    switch (action) {
        case FileAction::Created: return "新建";
        case FileAction::Modified: return "修改";
        case FileAction::NewName: return "重命名";
        // Any other action gets an empty label rather than a null pointer, so the action field is
        // always a string.
        default: return "";
    }
}

json scanDoneJson(const ScanRecord& scan) {
    return {{"status", "done"},
            {"outcome", scan.outcome},
            {"scanId", scan.id},
            {"scannedFiles", scan.files},
            {"threatsFound", scan.threats},
            {"trustedFiles", scan.trusted},
            {"unreadableFiles", scan.unreadable}};
}

// Only the four known kinds produce an event; a kind outside them falls through to the null return
// after the switch.
Maybe fileActedEvent(const FileActed& acted) {
    // A failed action changes nothing the page shows.
    if (!acted.succeeded) return std::nullopt;
    switch (acted.kind) {
        // Quarantine and delete carry the path acted on; restore and purge name the quarantine
        // entry, and restore also sends the path the file went back to.
        case FileActionKind::Quarantine: return StreamEvent{"quarantined", {{"filePath", acted.path}}};
        case FileActionKind::Delete: return StreamEvent{"deleted", {{"filePath", acted.path}}};
        case FileActionKind::Restore:
            return StreamEvent{"quarantine_restored",
                               {{"name", acted.quarantineName}, {"originalPath", acted.originalPath}}};
        case FileActionKind::Purge: return StreamEvent{"quarantine_purged", {{"name", acted.quarantineName}}};
    }
    return std::nullopt;
}

}  // namespace

json protectionAlertJson(const RegistryEvent& event, const AttackChain& chain, bool autoBlock,
                         const BlockOutcome& outcome, const std::string& exePath) {
    // The level goes out twice, as a label and as its Chinese label, and ifeoBlocked is always
    // false in this form.
    return {{"category", "registry_autostart"},
            {"hive", event.hive},
            {"keyPath", event.keyPath},
            {"valueName", event.valueName},
            {"command", event.command},
            {"target", autostartTarget(event)},
            {"timestampMs", event.timestampMs},
            {"riskScore", chain.score},
            {"level", chainLevelLabel(chain.level)},
            {"levelCn", chainLevelLabelCn(chain.level)},
            {"aiSummary", chain.summary},
            {"aiStory", chain.story},
            {"aiSuggestions", chain.suggestions},
            {"reasons", chain.reasons},
            {"autoBlock", autoBlock},
            {"blocked", outcome.blocked()},
            {"autostartRevoked", outcome.autostartRevoked},
            {"procKilled", outcome.procKilled},
            {"ifeoBlocked", false},
            {"exePath", exePath}};
}

json protectionAlertJson(const AutostartAlerted& alert) {
    return protectionAlertJson(alert.entry, alert.chain, alert.autoBlock, alert.outcome, alert.exePath);
}

json programBlockedJson(const ProgramBlocked& blocked) {
    return {{"pid", blocked.pid},
            {"path", blocked.path},
            {"fileName", blocked.fileName},
            {"ruleName", blocked.ruleName},
            {"description", blocked.description},
            {"terminated", blocked.terminated},
            {"timestampMs", blocked.timestampMs}};
}

json libraryCountsJson(const LibraryCounts& counts) {
    return {{"externalHashes", counts.externalHashes},
            {"externalRules", counts.externalRules},
            {"failedFiles", counts.failedFiles},
            {"files", counts.files},
            {"hashes", counts.hashes},
            {"rules", counts.rules},
            {"skippedRules", counts.skippedRules}};
}

json libraryImportJson(const LibraryImported& imported) {
    // Both lists start as JSON arrays so an import with nothing copied or refused still sends
    // empty arrays rather than null.
    json copied = json::array(), refused = json::array();
    for (const auto& file : imported.files.copied) {
        copied.push_back({{"from", file.from}, {"kind", file.kind}, {"to", file.to}});
    }
    for (const auto& file : imported.files.refused) refused.push_back({{"path", file.path}, {"reason", file.reason}});
    return {{"copied", std::move(copied)},
            {"refused", std::move(refused)},
            {"reloaded", imported.reloaded},
            {"summary", libraryCountsJson(imported.counts)}};
}

json eventLogStatusJson(const EventLogStatus& status) {
    return {{"dropped", status.dropped},
            {"enabled", status.enabled},
            {"failing", status.failing},
            {"file", status.file},
            {"syslog", status.syslog},
            {"written", status.written}};
}

std::optional<StreamEvent> streamEventOf(const ProgramEvent& event) {
    return std::visit(
        Overloaded{
            [](const ScanStarted& e) -> Maybe {
                // An empty target list gives an empty path instead of reading front() of an empty
                // vector.
                const std::string first = e.targets.empty() ? std::string() : e.targets.front();
                // A plain-path scan carries only path. Any other scan sends the kind, the first
                // target as path and every target as paths, so targets /a and /b give path /a and
                // paths [/a, /b].
                if (e.plainPath) return StreamEvent{"scan_start", {{"path", first}}};
                return StreamEvent{"scan_start", {{"kind", e.kind}, {"path", first}, {"paths", e.targets}}};
            },
            [](const ScanProgressed& e) -> Maybe { return StreamEvent{"progress", e.progress.toJson()}; },
            [](const ThreatDetected& e) -> Maybe { return StreamEvent{"threat", e.record.toJson()}; },
            [](const FileNotLookedAt&) -> Maybe { return std::nullopt; },
            [](const MatchesCapped& e) -> Maybe {
                // The string's name is sent with a leading "$", so a match on string s1 shows as
                // $s1.
                return StreamEvent{"scan_warning", {{"path", e.where.shownPath},
                                                    {"rule", e.where.rule},
                                                    {"string", "$" + e.where.string},
                                                    {"message", e.message()}}};
            },
            [](const ScanFinished& e) -> Maybe { return StreamEvent{"scan_done", scanDoneJson(e.scan)}; },
            [](const StoryWritten& e) -> Maybe { return StreamEvent{"threat_story", e.record.toJson()}; },
            [](const FileActed& e) -> Maybe { return fileActedEvent(e); },
            [](const ThreatsCleared&) -> Maybe { return std::nullopt; },
            [](const TrustChanged&) -> Maybe { return std::nullopt; },
            [](const MonitoredFileChanged& e) -> Maybe {
                return StreamEvent{"monitor_event", {{"action", fileActionLabelCn(e.file.action)},
                                                     {"filePath", e.file.filePath},
                                                     {"fileName", e.file.fileName},
                                                     {"timestampMs", e.file.timestampMs}}};
            },
            [](const AutostartAlerted& e) -> Maybe { return StreamEvent{"protection_alert", protectionAlertJson(e)}; },
            [](const AutostartEntryActed& e) -> Maybe {
                // Only a successful removal reaches the page; a failed one, or an action that is
                // not a removal, sends nothing.
                if (!e.removal || !e.succeeded) return std::nullopt;
                return StreamEvent{"autostart_removed",
                                   {{"hive", e.hive}, {"keyPath", e.keyPath}, {"removed", true}, {"valueName", e.valueName}}};
            },
            [](const ProgramBlocked& e) -> Maybe { return StreamEvent{"exec_blocked", programBlockedJson(e)}; },
            [](const SwitchChanged&) -> Maybe { return std::nullopt; },
            [](const DirectoryMonitorStatus& e) -> Maybe {
                // A stopped monitor sends running false without a path; a running one also names
                // the path it watches.
                if (!e.running) return StreamEvent{"monitor_status", {{"running", false}}};
                return StreamEvent{"monitor_status", {{"path", e.path}, {"running", true}}};
            },
            [](const AutostartProtectionStatus& e) -> Maybe {
                return StreamEvent{"protection_status", {{"autoBlock", e.autoBlock}, {"running", e.running}}};
            },
            [](const ExecProtectionStatus& e) -> Maybe {
                return StreamEvent{"exec_protection_status", {{"running", e.running}}};
            },
            [](const EventLogStatusChanged& e) -> Maybe {
                return StreamEvent{"event_log_status", eventLogStatusJson(e.status)};
            },
            [](const LibrariesReloaded& e) -> Maybe {
                return StreamEvent{"libraries_reloaded", libraryCountsJson(e.counts)};
            },
            [](const LibraryImported& e) -> Maybe { return StreamEvent{"library_import", libraryImportJson(e)}; },
            [](const LoginStartChanged& e) -> Maybe {
                return StreamEvent{"startup_changed", {{"command", e.command}, {"enabled", e.enabled}, {"status", "ok"}}};
            },
        },
        event);
}

void streamToPages(SseHub& hub, const ProgramEvent& event) {
    if (const std::optional<StreamEvent> streamed = streamEventOf(event)) {
        // Events that map to nothing reach no page; the rest go to every page as compact JSON
        // under their name.
        hub.broadcast(streamed->name, dumpCompact(streamed->data));
    }
}

}  // namespace quillvarden

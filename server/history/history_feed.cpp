/*
 * Turns each program event into a call on the History. Scans, detections, story updates, file
 * actions and a cleared threat list go to their own methods. Trust changes, the autostart
 * protection's alerts and entry actions, blocked programs and library reloads each become one
 * event row: a kind, a path, an outcome word and compact JSON detail holding only chosen members
 * of the event's JSON. recordInHistory is the only entry point: it tries the event's alternatives
 * in turn and ignores any it does not name.
 */
#include "server/history/history_feed.h"

#include "records/json_text.h"
#include "server/history/history.h"
#include "server/stream_events.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// Keeps the named members that are there.
json pick(const json& data, std::initializer_list<const char*> keys) {
    // Keys missing from data are skipped rather than written as null, so with none present the
    // result is an empty object; for example, picking {"pid", "fileName"} from {"pid":4,"x":1}
    // gives {"pid":4}.
    json picked = json::object();
    for (const char* key : keys) {
        if (const auto it = data.find(key); it != data.end()) picked[key] = *it;
    }
    return picked;
}

void recordAlert(History& history, const AutostartAlerted& alert) {
    const json data = protectionAlertJson(alert);
    // The entry's program when it names one, else the value itself.
    std::string path = stringAt(data, "target");
    // The fallback path is the key path and value name joined by a single backslash.
    if (path.empty()) path = alert.entry.keyPath + "\\" + alert.entry.valueName;
    const bool blocked = alert.outcome.blocked();
    // Kind and outcome both follow the one blocked flag: "autostart_block"/"blocked" or
    // "autostart_alert"/"alerted". The row's time is the entry's own timestamp, not the moment it
    // was recorded.
    history.event(blocked ? "autostart_block" : "autostart_alert", path, blocked ? "blocked" : "alerted",
                  dumpCompact(pick(data, {"hive", "keyPath", "valueName", "command", "riskScore", "level", "levelCn",
                                          "aiSummary", "autostartRevoked", "procKilled"})),
                  alert.entry.timestampMs);
}

void recordEntryAction(History& history, const AutostartEntryActed& acted) {
    json detail = {{"hive", acted.hive}, {"keyPath", acted.keyPath}, {"valueName", acted.valueName}};
    // Only a removal gets "removed", holding whether it succeeded; a keep carries just hive, key
    // path and value name.
    if (acted.removal) detail["removed"] = acted.succeeded;
    // The path here takes the form hive:keyPath/valueName, unlike the backslash form recordAlert
    // uses for the same entry's alerts.
    history.event(acted.removal ? "autostart_remove" : "autostart_keep",
                  acted.hive + ":" + acted.keyPath + "/" + acted.valueName, acted.succeeded ? "ok" : "failed",
                  dumpCompact(detail), acted.atMs);
}

void recordFileAction(History& history, const FileActed& acted) {
    // Only a restore carries detail (the quarantine name); every other kind passes "{}", the same
    // as fileAction's default.
    const std::string detail =
        acted.kind == FileActionKind::Restore ? dumpCompact({{"name", acted.quarantineName}}) : std::string("{}");
    history.fileAction(fileActionKindName(acted.kind), acted.path, acted.succeeded, detail, acted.atMs);
}

}  // namespace

void recordInHistory(History& history, const ProgramEvent& event) {
    if (const auto* e = std::get_if<ScanStarted>(&event)) {
        history.scanStarted(e->scanId, e->kind, e->targets, e->atMs);
    } else if (const auto* e = std::get_if<ThreatDetected>(&event)) {
        // The finding source becomes the detection's source word, which History documents as scan,
        // monitor or exec.
        history.detection(e->record, e->scanId, findingSourceName(e->source));
    } else if (const auto* e = std::get_if<ScanFinished>(&event)) {
        history.scanEnded(e->scan);
    } else if (const auto* e = std::get_if<StoryWritten>(&event)) {
        history.updateStory(e->record);
    } else if (const auto* e = std::get_if<FileActed>(&event)) {
        recordFileAction(history, *e);
    } else if (std::holds_alternative<ThreatsCleared>(event)) {
        // Nothing waits any more.
        history.dismissPending();
    } else if (const auto* e = std::get_if<TrustChanged>(&event)) {
        // The trust change's status string is stored as the outcome, and the detail is left empty.
        history.event(e->added ? "trust_add" : "trust_remove", e->path, e->status, "{}", e->atMs);
    } else if (const auto* e = std::get_if<AutostartAlerted>(&event)) {
        recordAlert(history, *e);
    } else if (const auto* e = std::get_if<AutostartEntryActed>(&event)) {
        recordEntryAction(history, *e);
    } else if (const auto* e = std::get_if<ProgramBlocked>(&event)) {
        // The outcome records whether the blocked program's process was terminated; the detail
        // keeps four members of its JSON.
        history.event("exec_blocked", e->path, e->terminated ? "terminated" : "failed",
                      dumpCompact(pick(programBlockedJson(*e), {"pid", "fileName", "ruleName", "description"})),
                      e->timestampMs);
    } else if (const auto* e = std::get_if<LibrariesReloaded>(&event)) {
        // A reload concerns no file, so the path is empty and the library counts go in the detail.
        history.event("libraries_reloaded", "", "ok", dumpCompact(libraryCountsJson(e->counts)), e->atMs);
    }
}

}  // namespace quillvarden

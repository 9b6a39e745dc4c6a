/*
 * Turns one program event into a closure queued on the event log. Each handled alternative of the
 * event variant is copied by value into a lambda, and the ECS document is built from that copy
 * later, on the log's writer thread. Alternatives not matched here queue nothing.
 */
#include "server/event_log/event_log_feed.h"

#include "server/event_log/event_log.h"
#include "server/stream_events.h"

namespace quillvarden {

void recordInEventLog(EventLog& log, const ProgramEvent& event) {
    // Each branch captures a copy (e = *e), not the pointer. The variant belongs to the caller,
    // which may destroy it once this function returns, before the writer runs the closure.
    if (const auto* e = std::get_if<ScanStarted>(&event)) {
        log.record([e = *e] { return ecs::scanStarted(e.scanId, e.kind, e.targets, e.atMs); });
    } else if (const auto* e = std::get_if<ThreatDetected>(&event)) {
        log.record([e = *e] { return ecs::detection(e.record, findingSourceName(e.source), e.scanId); });
    } else if (const auto* e = std::get_if<ScanFinished>(&event)) {
        log.record([scan = e->scan] { return ecs::scanEnded(scan); });
    } else if (const auto* e = std::get_if<FileActed>(&event)) {
        log.record([e = *e] { return ecs::fileAction(fileActionKindName(e.kind), e.path, e.succeeded, e.atMs); });
    } else if (const auto* e = std::get_if<TrustChanged>(&event)) {
        // "exists" and "notfound" change nothing: only a real change is logged.
        if (e->status == "ok") log.record([e = *e] { return ecs::trustChanged(e.added, e.path, true, e.atMs); });
    } else if (const auto* e = std::get_if<AutostartAlerted>(&event)) {
        log.record([e = *e] { return ecs::autostartAlert(protectionAlertJson(e)); });
    } else if (const auto* e = std::get_if<ProgramBlocked>(&event)) {
        log.record([e = *e] { return ecs::execBlocked(programBlockedJson(e)); });
    } else if (const auto* e = std::get_if<SwitchChanged>(&event)) {
        log.record([e = *e] { return ecs::switchChanged(e.name, e.on, e.path, e.atMs); });
    } else if (const auto* e = std::get_if<LibrariesReloaded>(&event)) {
        log.record([e = *e] { return ecs::librariesReloaded(libraryCountsJson(e.counts), e.atMs); });
    }
}

}  // namespace quillvarden

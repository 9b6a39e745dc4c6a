// The event stream's table: the name every program event has on GET /ws and the JSON
// it carries there. The one place events become names and JSON; the history and the
// event log read the protections' events in this same form.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "events/program_events.h"

namespace quillvarden {

class SseHub;

struct StreamEvent {
    const char* name;
    nlohmann::json data;
};

// The event as the page hears it; nothing for the events the page is not told of (a
// trust change, a switch for the log, a file a scan could not read, …).
std::optional<StreamEvent> streamEventOf(const ProgramEvent& event);

// The data of "protection_alert".
nlohmann::json protectionAlertJson(const RegistryEvent& event, const AttackChain& chain, bool autoBlock,
                                   const BlockOutcome& outcome, const std::string& exePath);
nlohmann::json protectionAlertJson(const AutostartAlerted& alert);
// The data of "exec_blocked".
nlohmann::json programBlockedJson(const ProgramBlocked& blocked);
// The data of "libraries_reloaded", and the summary the library routes reply with.
nlohmann::json libraryCountsJson(const LibraryCounts& counts);
// The data of "library_import", and the import route's reply.
nlohmann::json libraryImportJson(const LibraryImported& imported);
// The data of "event_log_status", and GET /api/event-log's reply.
nlohmann::json eventLogStatusJson(const EventLogStatus& status);

// The event out to every open page, when the page is told of it.
void streamToPages(SseHub& hub, const ProgramEvent& event);

}  // namespace quillvarden

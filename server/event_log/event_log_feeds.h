// The protections' events, as the event log takes them from the program's event sink.
#pragma once

#include <string>

#include "server/event_log/event_log.h"

namespace quillvarden {

// "threat", "protection_alert" and "exec_blocked" (their JSON data); others are not logged here.
void logProtectionEvent(EventLog& log, const std::string& event, const std::string& data);

}  // namespace quillvarden

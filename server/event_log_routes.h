// GET and POST /api/event-log: where the event log is written, whether it is on and
// what it has lost; the page's switch turns it on and off.
#pragma once

#include <memory>

#include <httplib.h>

#include "server/app_services.h"

namespace quillvarden {

// What GET /api/event-log and the "event_log_status" event say.
nlohmann::json eventLogStatusJson(const EventLogStatus& status);

void registerEventLogRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services);

}  // namespace quillvarden

// GET and POST /api/event-log: where the event log is written, whether it is on and
// what it has lost; the page's switch turns it on and off.
#pragma once

#include <httplib.h>

namespace quillvarden {

class EventBus;
class EventLog;

void registerEventLogRoutes(httplib::Server& server, EventLog& log, const EventBus& bus);

}  // namespace quillvarden

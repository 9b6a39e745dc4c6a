// GET and DELETE /api/threats, POST /api/quarantine, POST /api/delete.
#pragma once

#include <string>

#include <httplib.h>

namespace quillvarden {

class EventBus;
class ThreatList;

// quarantineDir: where quarantined files go.
void registerThreatRoutes(httplib::Server& server, ThreatList& threats, const EventBus& bus,
                          const std::string& quarantineDir);

}  // namespace quillvarden

// POST /api/autostart/remove and POST /api/autostart/keep: what the user decides
// about an autostart entry that an alert named.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "platform/autostart_store.h"

namespace quillvarden {

class EventBus;

// watched: the locations autostart protection watches, the only ones acted on;
// quarantineDir: where a removed autostart file goes.
void registerAutostartRoutes(httplib::Server& server, const std::vector<platform::AutostartLocation>& watched,
                             const EventBus& bus, const std::string& quarantineDir);

}  // namespace quillvarden

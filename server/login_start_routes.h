// GET /api/startup and POST /api/startup {"enabled": bool}: whether the program starts
// (in the tray) when the user logs in.
#pragma once

#include <httplib.h>

namespace quillvarden {

class EventBus;

void registerLoginStartRoutes(httplib::Server& server, const EventBus& bus);

}  // namespace quillvarden

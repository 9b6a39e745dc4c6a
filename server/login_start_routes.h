// GET /api/startup and POST /api/startup {"enabled": bool}: whether the program starts
// (in the tray) when the user logs in.
#pragma once

#include <memory>

#include <httplib.h>

#include "server/app_services.h"

namespace quillvarden {

void registerLoginStartRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services);

}  // namespace quillvarden

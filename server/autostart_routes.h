// POST /api/autostart/remove and POST /api/autostart/keep: what the user decides
// about an autostart entry that an alert named.
#pragma once

#include <memory>

#include <httplib.h>

#include "server/app_services.h"

namespace quillvarden {

void registerAutostartRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services);

}  // namespace quillvarden

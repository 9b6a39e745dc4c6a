// The detection libraries: GET /api/libraries lists what is loaded, POST
// /api/libraries/reload reads every library directory anew, POST
// /api/libraries/import copies chosen files into the user's own folders and reloads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/app_services.h"

namespace quillvarden {

void registerLibraryRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services);

// Imports paths (files, folders, archives) and reloads when anything was copied:
// {"copied": [...], "refused": [...], "reloaded": bool, "summary": {...}}.
nlohmann::json importAndReload(AppServices& services, const std::vector<std::string>& paths);

}  // namespace quillvarden

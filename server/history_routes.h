// GET /api/history/scans and GET /api/history/events: the history, newest first, a
// page at a time ("before" an id, at most "limit" rows).
#pragma once

#include <memory>

#include <httplib.h>

#include "server/app_services.h"

namespace quillvarden {

void registerHistoryRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services);

}  // namespace quillvarden

// GET /api/history/scans and GET /api/history/events: the history, newest first, a
// page at a time ("before" an id, at most "limit" rows).
#pragma once

#include <httplib.h>

namespace quillvarden {

class History;

void registerHistoryRoutes(httplib::Server& server, History& history);

}  // namespace quillvarden

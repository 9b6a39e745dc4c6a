// GET, POST and DELETE /api/schedules: the scheduled scans.
#pragma once

#include <httplib.h>

namespace quillvarden {

class History;
class ScanScheduler;

void registerScheduleRoutes(httplib::Server& server, History& history, ScanScheduler& scheduler);

}  // namespace quillvarden

// POST /api/scan, POST /api/scan/stop, GET /api/scan/progress.
#pragma once

#include <httplib.h>

namespace quillvarden {

class DetectionEngine;
class ProgressBoard;
class ScanRunner;

void registerScanRoutes(httplib::Server& server, DetectionEngine& engine, ScanRunner& scans,
                        const ProgressBoard& progress);

}  // namespace quillvarden

// Runs scans on their worker threads: each one's events, its threats in the list and
// its row in the history. Used by the scan route and by scheduled scans.
#pragma once

#include <memory>

#include "server/app_services.h"
#include "server/scan_request.h"

namespace quillvarden {

// Announces the scan ("scan_start") and starts it on a thread of its own; false when
// a directory scan runs already (nothing is announced then).
bool launchScan(const std::shared_ptr<AppServices>& services, ScanRequest request);

}  // namespace quillvarden

// Runs scans, from the announcement to the end: each one's start, progress,
// detections, the files it could not look at and its end go out on the event bus,
// with the one tally of what it met. The scan route, scheduled scans, the window's
// picked files and the command line all scan through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "events/program_events.h"
#include "records/scan_record.h"
#include "server/scan_jobs.h"
#include "server/scan_request.h"

namespace quillvarden {

class DetectionEngine;
class EventBus;

class ScanRunner {
public:
    // newScanId gives each scan its id (the history's, which grow across runs); without
    // it scans have none (0).
    ScanRunner(DetectionEngine& engine, const EventBus& bus, std::function<std::int64_t()> newScanId = {});

    // A scan on this thread; its record once it has ended.
    ScanRecord run(const ScanRequest& request);

    // Announces the scan and starts it on a thread of its own; false when a directory
    // scan runs already (nothing is announced then).
    bool launch(ScanRequest request);
    // A launched scan keeps what owns this runner alive until it has ended.
    void holdWhileRunning(std::weak_ptr<const void> owner) { owner_ = std::move(owner); }
    // The launched scans still running.
    ScanJobs& jobs() { return jobs_; }

private:
    // Gives the scan its id and tells of its start.
    ScanStarted announce(const ScanRequest& request);
    ScanRecord perform(const ScanRequest& request, std::uint64_t ticket, std::int64_t scanId, std::int64_t startedAtMs);

    DetectionEngine& engine_;
    const EventBus& bus_;
    std::function<std::int64_t()> newScanId_;
    std::weak_ptr<const void> owner_;
    ScanJobs jobs_;
};

}  // namespace quillvarden

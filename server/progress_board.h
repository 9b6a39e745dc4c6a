// The most recent progress of a directory scan, for clients that poll instead of
// listening to the event stream. A scan of one file does not change it.
#pragma once

#include <mutex>

#include "events/program_events.h"
#include "records/scan_progress.h"

namespace quillvarden {

class ProgressBoard {
public:
    void take(const ProgramEvent& event) {
        const auto* progressed = std::get_if<ScanProgressed>(&event);
        if (progressed == nullptr || !progressed->directoryScan) return;
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = progressed->progress;
    }
    ScanProgress latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    ScanProgress latest_;
};

}  // namespace quillvarden

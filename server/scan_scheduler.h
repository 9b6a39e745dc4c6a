// Starts the scheduled scans when their time comes; at start-up, those whose time
// came while the program was not running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "protection/monitor_thread.h"
#include "server/history/history.h"

namespace quillvarden {

class ScanScheduler {
public:
    // Starts a scan of the kind; false when one runs already (tried again later).
    using Launch = std::function<bool(const std::string& kind)>;

    ScanScheduler();
    ~ScanScheduler();
    ScanScheduler(const ScanScheduler&) = delete;
    ScanScheduler& operator=(const ScanScheduler&) = delete;

    // Looks now and then every interval until stopped.
    void start(History& history, Launch launch, std::chrono::milliseconds interval = std::chrono::seconds(20));
    void stop();
    // The schedules changed: look again now.
    void poke();

    // One look: starts the first due schedule and notes that it ran; its id, or 0.
    // One at a time: a second one due waits for the next look.
    static std::int64_t runDue(History& history, const Launch& launch, std::int64_t nowMs);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool poked_ = false;
    MonitorThread thread_;  // last: stopped before the members it uses go
};

}  // namespace quillvarden

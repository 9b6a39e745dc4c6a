// Notices every process that starts: polls the system's process list twice a second
// and reports each new process whose image path can be read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "events/monitor_events.h"
#include "protection/monitor_thread.h"

namespace quillvarden {

class ProcessMonitor {
public:
    using Callback = std::function<void(const ProcessEvent&)>;
    static constexpr std::chrono::milliseconds kPollInterval{500};

    ProcessMonitor();
    ~ProcessMonitor();
    ProcessMonitor(const ProcessMonitor&) = delete;
    ProcessMonitor& operator=(const ProcessMonitor&) = delete;

    // Processes running now are known and never reported; a running monitor is
    // stopped first.
    bool start(Callback callback);
    // Starts unless running already (then the installed callback stays).
    void ensureStarted(Callback callback);
    void stop() { thread_.stop(); }
    bool isRunning() const { return thread_.isRunning(); }

    // One poll: reports the processes in current that are not in known (nor the
    // system's 0 and 4) and whose image can be read; then current becomes known.
    // The poller's step, open to tests and benchmarks.
    static void poll(std::unordered_set<std::uint32_t>& known, const std::unordered_set<std::uint32_t>& current,
                     const Callback& callback);

private:
    void run();
    std::function<bool()> preparation(Callback& callback);

    Callback callback_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopSignalled_ = false;
    std::unordered_set<std::uint32_t> knownPids_;
    MonitorThread thread_;  // last: stopped before the members it uses go
};

}  // namespace quillvarden

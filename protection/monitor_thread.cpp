#include "protection/monitor_thread.h"

namespace quillvarden {

MonitorThread::MonitorThread(std::function<void()> wake, std::function<void()> stopped)
    : wake_(std::move(wake)), stopped_(std::move(stopped)) {}

// Owners stop it first; if one did not, its members still live here (this is the
// last of them), so the usual stop is safe.
MonitorThread::~MonitorThread() { stop(); }

bool MonitorThread::start(const std::function<bool()>& prepare, std::function<void()> body) {
    std::lock_guard<std::mutex> control(controlMutex_);
    return startLocked(prepare, std::move(body));
}

bool MonitorThread::ensureStarted(const std::function<bool()>& prepare, std::function<void()> body) {
    std::lock_guard<std::mutex> control(controlMutex_);
    if (running_.load()) return true;
    return startLocked(prepare, std::move(body));
}

bool MonitorThread::startLocked(const std::function<bool()>& prepare, std::function<void()> body) {
    stopLocked();
    if (prepare && !prepare()) return false;
    running_.store(true);
    thread_ = std::thread(std::move(body));
    return true;
}

void MonitorThread::stop() {
    std::lock_guard<std::mutex> control(controlMutex_);
    stopLocked();
}

void MonitorThread::stopLocked() {
    if (!running_.exchange(false)) return;
    if (wake_) wake_();
    if (thread_.joinable()) thread_.join();
    if (stopped_) stopped_();
}

}  // namespace quillvarden

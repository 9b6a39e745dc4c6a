// The life of a monitor's thread, the same for the directory, autostart and process
// monitors: prepared and started under one control lock (so a start and a stop never
// overlap), stopped by a flag and a wake-up, joined; a handler that throws is written
// to the error stream and the monitor goes on, rather than its thread ending silently
// while the monitor still reports running.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"

namespace quillvarden {

class MonitorThread {
public:
    // wake makes a waiting body look at its flag; stopped tidies up after the join.
    // Both run under the control lock.
    explicit MonitorThread(std::function<void()> wake, std::function<void()> stopped = {});
    // Stops the thread. An owner declares it last, so that what the hooks and the body
    // use is still there.
    ~MonitorThread();
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;

    // Stops a running thread first; then prepare (false: nothing starts) and body on a
    // new thread. Returns whether it started.
    bool start(const std::function<bool()>& prepare, std::function<void()> body);
    // The same, unless a thread runs already (then it stays as it is).
    bool ensureStarted(const std::function<bool()>& prepare, std::function<void()> body);
    void stop();

    bool isRunning() const { return running_.load(); }
    // The body's loop condition.
    bool keepRunning() const { return running_.load(); }

    // Calls a monitor's handler with one event. prefix starts the error line, such as
    // "[文件监控] 处理文件事件时出错："; subject names what was handled when the
    // failure has no message of its own.
    template <typename Handler, typename Event>
    static void deliver(const Handler& handler, const Event& event, const char* prefix, const std::string& subject) {
        try {
            handler(event);
        } catch (const std::exception& error) {
            platform::writeErrLine(std::string(prefix) + error.what());
        } catch (...) {
            platform::writeErrLine(std::string(prefix) + subject);
        }
    }

private:
    bool startLocked(const std::function<bool()>& prepare, std::function<void()> body);
    void stopLocked();

    std::mutex controlMutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    const std::function<void()> wake_;
    const std::function<void()> stopped_;
};

}  // namespace quillvarden

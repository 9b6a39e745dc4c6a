/*
 * Reports new processes by polling the process list on a MonitorThread every kPollInterval. The
 * wake hook sets stopSignalled_ under wakeMutex_ and notifies, so a stop ends the wait at once
 * rather than after up to 500 ms. Before the thread starts, preparation installs the callback,
 * records the processes already running and clears the stop signal.
 */
#include "protection/process_monitor.h"

#include "platform/process_paths.h"
#include "records/wall_clock.h"

namespace quillvarden {

ProcessMonitor::ProcessMonitor()
    : thread_([this] {
          {
              std::lock_guard<std::mutex> lock(wakeMutex_);
              stopSignalled_ = true;
          }
          wake_.notify_all();
      }) {}

ProcessMonitor::~ProcessMonitor() { stop(); }

std::function<bool()> ProcessMonitor::preparation(Callback& callback) {
    // Capturing the callback by reference holds because MonitorThread runs prepare synchronously
    // before start returns; when ensureStarted finds a thread running, prepare never runs and the
    // callback is dropped.
    return [this, &callback] {
        callback_ = std::move(callback);
        knownPids_ = platform::snapshotProcessIds();
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // A previous stop left the flag true; without this reset the new run would return at its
        // first wait.
        stopSignalled_ = false;
        return true;
    };
}

bool ProcessMonitor::start(Callback callback) { return thread_.start(preparation(callback), [this] { run(); }); }

void ProcessMonitor::ensureStarted(Callback callback) {
    thread_.ensureStarted(preparation(callback), [this] { run(); });
}

void ProcessMonitor::poll(std::unordered_set<std::uint32_t>& known, const std::unordered_set<std::uint32_t>& current,
                          const Callback& callback) {
    for (const std::uint32_t pid : current) {
        if (known.count(pid) || pid == 0 || pid == 4) continue;
        // Held before the image is read: everything after refers to this process.
        auto hold = std::make_shared<platform::ProcessHold>(pid);
        ProcessEvent event;
        event.pid = pid;
        event.path = hold->imagePath();
        event.timestampMs = nowMs();
        // A process whose image path cannot be read is still made known below, so it is never
        // reported later.
        if (event.path.empty() || !callback) continue;
        event.fileName = platform::fileNameOf(event.path);
        event.parentPid = platform::parentProcessId(pid);
        event.hold = std::move(hold);
        callback(event);
    }
    // Replacing the set drops exited pids, so a reused pid is reported again once a poll has
    // missed it.
    known = current;
}

void ProcessMonitor::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // True only when the stop flag was set; a timeout returns false and a poll follows.
            if (wake_.wait_for(lock, kPollInterval, [this] { return stopSignalled_; })) return;
        }
        if (!thread_.keepRunning()) return;
        const std::unordered_set<std::uint32_t> current = platform::snapshotProcessIds();
        // The list always holds this process: an empty one means the snapshot failed,
        // and taking it as the truth would make every process new at the next poll.
        if (current.empty()) continue;
        poll(knownPids_, current, [this](const ProcessEvent& event) {
            // Checked per event, so a stop during a burst of new processes skips the rest of the
            // burst.
            if (!thread_.keepRunning()) return;
            MonitorThread::deliver(callback_, event, "[执行防护] 处理新进程时出错：", event.path);
        });
    }
}

}  // namespace quillvarden

// The event log: one ECS document per line (NDJSON) in logs/events.ndjson of the data
// folder, and the same documents to the local syslog, for log engines that collect
// from many machines. Callers only queue a closure; one thread builds the documents
// and writes them, so a scan never waits on the disk. A full disk costs events (one
// error line, a count of what was dropped), never a scan; writing resumes by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "events/program_events.h"
#include "platform/append_file.h"
#include "platform/syslog_socket.h"
#include "server/background_writer.h"
#include "server/event_log/ecs_event.h"

namespace quillvarden {

inline constexpr const char* kEventLogFileName = "events.ndjson";

struct EventLogOptions {
    // Where events.ndjson goes; empty: no file.
    std::string directory;
    // A file is rotated (events.ndjson.1 … .N, the oldest dropped) before it passes this.
    // Large enough for months of a quiet machine, small enough for any shipper to re-read.
    std::uint64_t maxFileBytes = 16 * 1024 * 1024;
    int keptFiles = 5;
    // The local syslog's socket; empty: none.
    std::string syslogSocket;
    // Events waiting for the writer; past it they are dropped and counted.
    std::size_t maxQueued = 100000;
    // How long the writer gathers events before it writes them (a flush does not wait).
    std::chrono::milliseconds gatherTime{200};
};

class EventLog {
public:
    using Make = std::function<ecs::Event()>;

    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Starts the writer. Until then, and while off, events are not even built.
    void open(EventLogOptions options, ecs::Origin origin);
    void setEnabled(bool on) { enabled_.store(on); }
    bool enabled() const { return enabled_.load(); }
    // Turns the log on or off with the line that says so (its last while off, its first
    // when on); false, and no line, when it was so already.
    bool switchTo(bool on, const Make& line);
    // Called on the writer's thread when writing starts or stops failing (no lock held).
    void onStatusChange(std::function<void(const EventLogStatus&)> callback) { onStatusChange_ = std::move(callback); }

    void record(Make make);
    // Waits until every event queued before the call is written (tests, shutdown).
    void flush();
    EventLogStatus status() const;

private:
    void writeBatch(std::vector<Make>& batch);
    // Builds the line: into the pending batch and out to the syslog.
    void write(ecs::Event event);
    // The pending batch to the file in one write, all or none of it.
    void flushPending();
    bool appendLines(const std::string& lines, std::uint64_t count);
    // The line that says how many events a full disk cost.
    std::string gapLine(std::uint64_t lost);
    void statusChanged();
    void rotate();
    std::string filePath() const;
    std::string nextEventId();

    EventLogOptions options_;
    ecs::Origin origin_;
    std::string runId_;  // makes event.id unique across runs and machines
    std::atomic<bool> enabled_{true};
    std::atomic<bool> opened_{false};
    std::mutex switchMutex_;  // two switches at once change it once, with one line

    // The writer's own (status() reads the atomics).
    platform::AppendFile file_;
    platform::SyslogSocket syslog_;
    std::string pending_;
    std::uint64_t pendingLines_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t rotateRetryAt_ = 0;  // a rotation that failed is tried again past this size
    std::int64_t nextSyslogTryMs_ = 0;
    std::function<void(const EventLogStatus&)> onStatusChange_;
    std::uint64_t droppedWhileFailing_ = 0;
    std::atomic<bool> syslogConnected_{false};
    std::atomic<bool> failing_{false};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> lost_{0};  // built or written in vain
    std::unique_ptr<BackgroundWriter<Make>> writer_;  // made by open(), with its limits
};

}  // namespace quillvarden

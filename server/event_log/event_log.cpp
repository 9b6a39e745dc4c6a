#include "server/event_log/event_log.h"

#include <vector>

#include "platform/console.h"
#include "platform/file_attributes.h"
#include "platform/file_io.h"
#include "platform/process_paths.h"
#include "platform/processes.h"
#include "server/event_log/syslog_message.h"
#include "records/json_text.h"
#include "records/wall_clock.h"

namespace quillvarden {
namespace {

// A system log that went away is looked for again at most this often.
constexpr std::int64_t kSyslogRetryMs = 30'000;

}  // namespace

EventLog::EventLog() = default;

EventLog::~EventLog() {
    // Everything queued is written first; the file is the writer's until it has ended.
    if (writer_) writer_->stop();
    file_.close();
}

void EventLog::open(EventLogOptions options, ecs::Origin origin) {
    if (opened_.load()) return;
    options_ = std::move(options);
    origin_ = std::move(origin);
    runId_ = ecs::newRunId();
    if (!options_.directory.empty() && !platform::createDirectories(options_.directory)) {
        platform::writeErrLine("[事件日志] 无法创建日志目录：" + options_.directory);
    }
    if (!options_.syslogSocket.empty()) syslogConnected_.store(syslog_.connect(options_.syslogSocket));
    writer_ = std::make_unique<BackgroundWriter<Make>>(
        BackgroundWriter<Make>::Limits{options_.maxQueued, options_.gatherTime},
        [this](std::vector<Make>& batch) { writeBatch(batch); });
    writer_->start();
    opened_.store(true);
}

void EventLog::record(Make make) {
    if (!opened_.load() || !enabled_.load()) return;
    writer_->push(std::move(make));
}

bool EventLog::switchTo(bool on, const Make& line) {
    std::lock_guard<std::mutex> lock(switchMutex_);
    if (enabled_.load() == on) return false;
    // Off: its last line; on: its first. Queued past the bound: a switch is never lost.
    if (opened_.load()) writer_->pushAlways(line);
    enabled_.store(on);
    return true;
}

void EventLog::flush() {
    if (opened_.load()) writer_->flush();
}

EventLogStatus EventLog::status() const {
    EventLogStatus status;
    status.enabled = enabled_.load();
    status.file = options_.directory.empty() ? std::string() : filePath();
    status.syslog = syslogConnected_.load();
    status.written = written_.load();
    status.dropped = lost_.load() + (opened_.load() ? writer_->dropped() : 0);
    status.failing = failing_.load();
    return status;
}

std::string EventLog::nextEventId() { return runId_ + "-" + std::to_string(++sequence_); }

std::string EventLog::filePath() const {
    return options_.directory + platform::kPathSeparator + kEventLogFileName;
}

void EventLog::writeBatch(std::vector<Make>& batch) {
    for (Make& make : batch) {
        try {
            write(make());
        } catch (...) {
            lost_.fetch_add(1);  // a document that could not be built is one event lost, not the log
        }
    }
    flushPending();
}

void EventLog::write(ecs::Event event) {
    ecs::stamp(event.document, origin_, nextEventId());
    const std::string line = dumpCompact(event.document);
    if (!options_.directory.empty()) {
        if (!file_.isOpen()) file_.open(filePath());  // its size counts (it may be there from an earlier run)
        // A file that would pass its bound with this line is rotated first.
        const std::uint64_t after = file_.size() + pending_.size() + line.size() + 1;
        if (after > options_.maxFileBytes && after > rotateRetryAt_ && file_.size() + pending_.size() > 0) {
            flushPending();
            if (file_.isOpen() && file_.size() > 0) rotate();
        }
        pending_ += line;
        pending_ += '\n';
        ++pendingLines_;
    }
    if (!syslog_.isConnected() && !options_.syslogSocket.empty() && nowMs() >= nextSyslogTryMs_) {
        nextSyslogTryMs_ = nowMs() + kSyslogRetryMs;
        syslog_.connect(options_.syslogSocket);
    }
    if (syslog_.isConnected()) {
        const std::string timestamp = event.document["@timestamp"].get<std::string>();
        const bool sent = syslog_.send(syslogMessage(event.severity, timestamp, origin_.hostName,
                                                     platform::currentProcessId(), event.action, line));
        if (sent && options_.directory.empty()) written_.fetch_add(1);
        syslogConnected_.store(syslog_.isConnected());
    }
}

void EventLog::flushPending() {
    if (pendingLines_ == 0) return;
    if (appendLines(pending_, pendingLines_)) written_.fetch_add(pendingLines_);
    pending_.clear();
    pendingLines_ = 0;
}

bool EventLog::appendLines(const std::string& lines, std::uint64_t count) {
    bool ok = file_.isOpen() || file_.open(filePath());
    if (ok && failing_.load()) {
        // Back on the disk after a failure: the log says first what it is missing.
        ok = file_.append(gapLine(droppedWhileFailing_));
        if (ok) {
            platform::writeOutLine("[事件日志] 已恢复写入，期间丢弃事件 " + std::to_string(droppedWhileFailing_) + " 条");
            droppedWhileFailing_ = 0;
            failing_.store(false);
            statusChanged();
        }
    }
    ok = ok && file_.append(lines);
    if (!ok) {
        if (!failing_.exchange(true)) {
            platform::writeErrLine("[事件日志] 无法写入 " + filePath() + "（磁盘已满或不可写），事件计为丢弃，恢复后继续写入");
            statusChanged();
        }
        droppedWhileFailing_ += count;
        lost_.fetch_add(count);
        file_.close();  // opened again for the next events, which may find room
    }
    return ok;
}

void EventLog::statusChanged() {
    if (onStatusChange_) onStatusChange_(status());
}

std::string EventLog::gapLine(std::uint64_t lost) {
    ecs::Event gap = ecs::eventsDropped(lost, nowMs());
    ecs::stamp(gap.document, origin_, nextEventId());
    return dumpCompact(gap.document) + "\n";
}

// The current file is first set aside under a name of its own; only then are the
// older ones moved up, none over another. A step that fails (a reader holding a file
// where the system will not rename it) leaves everything where it was: writing goes on
// in the current file, which is tried again once it has grown by a quarter of the bound.
void EventLog::rotate() {
    file_.close();
    const std::string current = filePath();
    const std::string setAside = current + ".rotating";
    const auto numbered = [&](int n) { return current + "." + std::to_string(n); };
    const auto exists = [](const std::string& path) { return platform::fileAttributes(path).exists; };
    const auto retryLater = [&] {
        rotateRetryAt_ = platform::fileSize(current).value_or(0) + options_.maxFileBytes / 4;
    };
    // A file set aside by a rotation cut short is still the newest of the old ones.
    if (!exists(setAside) && !platform::moveFileNoReplace(current, setAside)) return retryLater();
    if (exists(numbered(options_.keptFiles))) platform::removeFile(numbered(options_.keptFiles));
    for (int n = options_.keptFiles - 1; n >= 1; --n) {
        if (exists(numbered(n)) && !platform::moveFileNoReplace(numbered(n), numbered(n + 1))) return retryLater();
    }
    if (!platform::moveFileNoReplace(setAside, numbered(1))) return retryLater();
    rotateRetryAt_ = 0;
}

}  // namespace quillvarden

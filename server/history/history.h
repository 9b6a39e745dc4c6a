// The program's memory across runs: scans, detections, actions on files and the
// protections' events, in one SQLite database (history.db beside the trust list).
// Writers only queue: one thread commits what is queued every quarter second, so a
// scan never waits on the disk and a killed process loses at most that much.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/background_writer.h"
#include "server/history/history_records.h"
#include "server/history/sqlite_db.h"
#include "records/threat_info.h"
#include "server/scan_schedule.h"

namespace quillvarden {

struct HistoryLimits {
    // Rows kept per table (scans, detections, events); older ones are pruned. A busy
    // machine's year of scans and a full scan's worth of detections fit well within.
    std::size_t maxRows = 100000;
    // Writes waiting for the disk; past it they are counted as dropped, not held.
    std::size_t maxQueuedWrites = 200000;
    std::chrono::milliseconds commitInterval{250};
};

class History {
public:
    explicit History(HistoryLimits limits = {});
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Until opened the history lives in memory only. A file that is damaged, is not
    // a database or comes from a newer program is set aside (renamed beside itself)
    // and a new one started; the returned line says so. When even that fails the
    // history stays in memory: the program never fails to start because of it.
    std::optional<std::string> open(const std::string& file);

    // The id of the next scan: ids only grow, across runs too.
    std::int64_t newScanId() { return nextScanId_.fetch_add(1); }
    // A scan's row; its id ties detections to it.
    void scanStarted(std::int64_t id, const std::string& kind, const std::vector<std::string>& targets,
                     std::int64_t atMs);
    void scanEnded(const ScanRecord& scan);
    // source: scan, monitor or exec (the protection that found it).
    void detection(const ThreatInfo& record, std::int64_t scanId, std::string_view source);
    // An action on a file. Successful ones move its detections along:
    // quarantine and delete end their wait, restore makes them wait again.
    void fileAction(std::string_view kind, const std::string& path, bool succeeded, const std::string& detail = "{}",
                    std::int64_t atMs = 0);
    // A detection's story, written after it was recorded.
    void updateStory(const ThreatInfo& record);
    // The threat list was cleared by the user: nothing waits any more.
    void dismissPending();
    void event(std::string_view kind, const std::string& path, std::string_view outcome, const std::string& detail,
               std::int64_t atMs);

    // Detections still waiting for action, oldest first, the newest of each
    // (file, member, rule) only.
    std::vector<ThreatInfo> pendingDetections();
    // Newest first; before = 0 for the newest page. What was queued before the call
    // is in the answer.
    std::vector<ScanRecord> scans(std::int64_t before, std::size_t limit);
    std::vector<HistoryEvent> events(std::int64_t before, std::size_t limit, const std::vector<std::string>& kinds);

    // Scheduled scans: settings, written at once rather than queued.
    std::vector<ScanSchedule> schedules();
    std::int64_t addSchedule(const ScanSchedule& schedule);  // its id; 0 when it could not be kept
    bool removeSchedule(std::int64_t id);
    void scheduleRan(std::int64_t id, std::int64_t atMs);

    // Waits until everything queued so far is committed (tests, shutdown).
    void flush();
    std::uint64_t droppedWrites() const { return writer_.dropped(); }
    bool persistent() const { return persistent_; }

private:
    using Write = std::function<void(SqliteDb&)>;
    void enqueue(Write write) { writer_.push(std::move(write)); }
    void commit(std::vector<Write>& batch);
    void prune();
    bool openDatabase(const std::string& file);

    HistoryLimits limits_;
    std::mutex dbMutex_;  // the connection: the writer's batches and the routes' reads
    SqliteDb db_;
    bool persistent_ = false;
    std::atomic<std::int64_t> nextScanId_{1};
    BackgroundWriter<Write> writer_;  // last: stopped (and everything queued committed) first
};

}  // namespace quillvarden

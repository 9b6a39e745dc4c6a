/*
 * Queues threat records by scan and narrates them one at a time on a single background thread. The
 * highest scan id goes first, and protection findings are keyed above every scan. Producers call
 * take or enqueue under mutex_. run pops a record, drops the lock while the narrator works, then
 * hands a written record to deliver_. count_ tracks the total queued and writing_ marks a story in
 * progress, so waitUntilIdle and dropScan can tell when the writer is idle. stop clears everything
 * and wakes all waiters.
 */
#include "server/story_writer.h"

#include <limits>

namespace quillvarden {

StoryWriter::StoryWriter(INarrator* narrator, Deliver deliver)
    : narrator_(narrator),
      deliver_(std::move(deliver)),
      thread_([this] {
          { std::lock_guard<std::mutex> lock(mutex_); }
          wake_.notify_all();
      }) {
    if (narrator_) thread_.start({}, [this] { run(); });
}

StoryWriter::~StoryWriter() { stop(); }

void StoryWriter::take(const ProgramEvent& event) {
    if (const auto* found = std::get_if<ThreatDetected>(&event)) {
        // Findings that do not come from a scan get the largest key, so the map's descending order
        // narrates them first: with scans 7 and 12 queued, a protection finding goes first, then
        // 12, then 7.
        enqueue(found->record, found->source == FindingSource::Scan ? found->scanId
                                                                     : std::numeric_limits<std::int64_t>::max());
    } else if (const auto* finished = std::get_if<ScanFinished>(&event)) {
        // A stopped scan's records keep their template stories.
        if (finished->scan.outcome == kScanStopped) dropScan(finished->scan.id);
    }
}

bool StoryWriter::enqueue(const ThreatInfo& record, std::int64_t scanId) {
    if (!narrator_) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The 501st record while 500 wait is refused and keeps its template story.
        if (stopping_ || count_ >= kMaxQueuedStories) return false;
        queue_[scanId].push_back(record);
        ++count_;
    }
    wake_.notify_one();
    return true;
}

void StoryWriter::dropScan(std::int64_t scanId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = queue_.find(scanId);
    if (it == queue_.end()) return;
    count_ -= it->second.size();
    queue_.erase(it);
    if (count_ == 0 && !writing_) idle_.notify_all();
}

void StoryWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        count_ = 0;
    }
    wake_.notify_all();
    idle_.notify_all();
    thread_.stop();
}

std::size_t StoryWriter::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void StoryWriter::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return stopping_ || (count_ == 0 && !writing_); });
}

void StoryWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !thread_.keepRunning() || count_ > 0; });
        if (stopping_ || !thread_.keepRunning()) return;
        auto newest = queue_.begin();
        ThreatInfo record = std::move(newest->second.front());
        newest->second.pop_front();
        if (newest->second.empty()) queue_.erase(newest);
        --count_;
        // writing_ keeps waitUntilIdle waiting while this record is out of the queue but not yet
        // delivered. The lock is dropped so enqueue is not blocked for the length of a generation.
        writing_ = true;
        lock.unlock();
        // A story that fails leaves the template's in place; nothing escapes the thread.
        bool written = false;
        try {
            written = narrator_->narrateFinding(record);
        } catch (...) {
        }
        if (written) record.storyBy = "model";
        if (written) deliver_(record);
        lock.lock();
        writing_ = false;
        if (count_ == 0) idle_.notify_all();
    }
}

}  // namespace quillvarden

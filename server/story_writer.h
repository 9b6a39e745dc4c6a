// Writes the local model's stories for threat records after the records went out
// with their template stories, one at a time, newest scan first: a model takes tens
// of seconds a story, and a scan must not wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "events/program_events.h"
#include "protection/monitor_thread.h"
#include "records/narrator.h"
#include "records/threat_info.h"

namespace quillvarden {

class StoryWriter {
public:
    // Records waiting for a story; past it a record keeps its template story. A scan
    // that finds thousands is not narrated to the end of the week.
    static constexpr std::size_t kMaxQueuedStories = 500;

    // Given the record with the model's story, on the writer's thread; a record the
    // model did not write for (a test file, a failed generation) is not given.
    using Deliver = std::function<void(const ThreatInfo& record)>;

    // Without a narrator nothing is queued and no thread runs.
    StoryWriter(INarrator* narrator, Deliver deliver);
    ~StoryWriter();
    StoryWriter(const StoryWriter&) = delete;
    StoryWriter& operator=(const StoryWriter&) = delete;

    bool enabled() const { return narrator_ != nullptr; }
    // Its part of an event: a detection is queued (what a protection finds is news: its
    // story comes before a scan's), a stopped scan's records are dropped.
    void take(const ProgramEvent& event);
    // False when it was not queued (no narrator, or the queue is full).
    bool enqueue(const ThreatInfo& record, std::int64_t scanId);
    // A stopped scan's records keep their template stories.
    void dropScan(std::int64_t scanId);
    void stop();
    std::size_t queued() const;
    // Waits until nothing is queued or being written (tests).
    void waitUntilIdle();

private:
    void run();

    INarrator* narrator_;
    Deliver deliver_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // By scan, newest first; records in the order found.
    std::map<std::int64_t, std::deque<ThreatInfo>, std::greater<>> queue_;
    std::size_t count_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    MonitorThread thread_;  // last: stopped before the members it uses go
};

}  // namespace quillvarden

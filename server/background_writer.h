// The one way the program writes off its callers' threads (the history into its
// database, the event log into its file): callers queue items, up to a bound past
// which an item is counted as dropped rather than held; one thread gathers what
// arrives for a moment and handles it as one batch (one transaction, one write);
// flush waits until what was queued before it is handled; stop handles what is left
// and ends the thread. The thread's life is the monitors' (MonitorThread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <vector>

#include "protection/monitor_thread.h"

namespace quillvarden {

template <typename Item>
class BackgroundWriter {
public:
    using Handle = std::function<void(std::vector<Item>& batch)>;
    struct Limits {
        std::size_t maxQueued = 100000;
        // How long a batch is gathered before it is handled (a flush does not wait).
        std::chrono::milliseconds gatherTime{200};
    };

    // handle runs on the writer's thread only, one batch at a time.
    BackgroundWriter(Limits limits, Handle handle)
        : limits_(limits), handle_(std::move(handle)), thread_([this] { wakeWriter(); }) {}
    ~BackgroundWriter() { stop(); }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void start() {
        thread_.ensureStarted({}, [this] { run(); });
    }
    // Handles everything queued, then ends the thread.
    void stop() { thread_.stop(); }
    bool running() const { return thread_.isRunning(); }

    // False, and counted as dropped, when the queue is full.
    bool push(Item item) { return enqueue(std::move(item), true); }
    // Past the bound: for the one line that must not be lost.
    void pushAlways(Item item) { enqueue(std::move(item), false); }

    // Waits until everything queued before the call is handled (at once when the
    // writer does not run).
    void flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t target = queued_;
        if (handled_ >= target) return;
        hurry_ = true;
        wake_.notify_all();
        done_.wait(lock, [&] { return handled_ >= target || !thread_.isRunning(); });
    }

    std::uint64_t dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    // Counts what was lost elsewhere (a batch that failed after it was taken).
    void countDropped(std::uint64_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped_ += count;
    }

private:
    bool enqueue(Item item, bool bounded) {
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bounded && queue_.size() >= limits_.maxQueued) {
                ++dropped_;
                return false;
            }
            wasEmpty = queue_.empty();
            queue_.push_back(std::move(item));
            ++queued_;
        }
        // The writer gathers what follows by itself: one wake-up per batch, not per item.
        if (wasEmpty) wake_.notify_one();
        return true;
    }

    void wakeWriter() {
        // Taken so that a writer about to wait sees the stop.
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }

    void run() {
        std::vector<Item> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return !thread_.keepRunning() || !queue_.empty(); });
                if (queue_.empty()) break;  // stopping, and all is handled
                wake_.wait_for(lock, limits_.gatherTime, [&] { return !thread_.keepRunning() || hurry_; });
                hurry_ = false;
                batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
                queue_.clear();
            }
            try {
                handle_(batch);
            } catch (...) {
                countDropped(batch.size());  // a batch that could not be handled is lost, not the writer
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                handled_ += batch.size();
            }
            batch.clear();
            done_.notify_all();
        }
        done_.notify_all();
    }

    const Limits limits_;
    const Handle handle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Item> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t handled_ = 0;
    std::uint64_t dropped_ = 0;
    bool hurry_ = false;  // a flush waits: handle now rather than after the gathering time
    MonitorThread thread_;  // last: stopped before the members it uses go
};

}  // namespace quillvarden

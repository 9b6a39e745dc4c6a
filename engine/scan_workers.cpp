#include "engine/scan_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quillvarden {
namespace {

// Finished files waiting to be reported, per worker: workers wait when the reporter
// falls this far behind, so a slow listener cannot make the queue grow, and a stop
// leaves few scanned files still to report.
constexpr std::size_t kWaitingPerThread = 2;

struct Finished {
    std::string path;
    FileOutcome outcome;
};

}  // namespace

void runScanWorkers(const ScanWorkers& plan) {
    if (plan.fileCount == 0) return;
    const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(plan.threads, 1, plan.fileCount));
    const std::size_t maxWaiting = kWaitingPerThread * threads;

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ready;  // something to report, or a worker ended
    std::condition_variable room;   // the queue has room, or the reporter gave up
    std::deque<Finished> waiting;
    unsigned working = threads;
    bool abandoned = false;

    const auto work = [&] {
        for (;;) {
            if (!plan.stillWanted()) break;
            const std::size_t index = next.fetch_add(1);
            if (index >= plan.fileCount) break;
            Finished done;
            try {
                done.path = plan.pathOf(index);
                done.outcome = plan.scan(done.path);
            } catch (...) {
                // Out of memory for one path: that file yields nothing, and says so.
                done.outcome = FileOutcome{};
                done.outcome.status = ScanStatus::Failed;
            }
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [&] { return waiting.size() < maxWaiting || abandoned; });
            if (abandoned) break;
            waiting.push_back(std::move(done));
            ready.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --working;
        ready.notify_one();
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);

    std::exception_ptr failure;
    try {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return !waiting.empty() || working == 0; });
            if (waiting.empty()) break;
            Finished done = std::move(waiting.front());
            waiting.pop_front();
            room.notify_one();
            lock.unlock();  // callbacks broadcast: never under the lock
            plan.finished(done.path, done.outcome);
        }
    } catch (...) {
        failure = std::current_exception();
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
        room.notify_all();
    }
    for (std::thread& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quillvarden

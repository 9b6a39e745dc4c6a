/*
 * Runs a background loop that calls runDue once at start and then after each interval, or sooner
 * when poke is called. runDue launches at most one due schedule per look, and records that it ran
 * only when the launch is accepted.
 */
#include "server/scan_scheduler.h"

#include "records/wall_clock.h"

namespace quillvarden {

ScanScheduler::ScanScheduler()
    : thread_([this] {
          { std::lock_guard<std::mutex> lock(mutex_); }
          wake_.notify_all();
      }) {}

ScanScheduler::~ScanScheduler() { stop(); }

std::int64_t ScanScheduler::runDue(History& history, const Launch& launch, std::int64_t nowMs) {
    for (const ScanSchedule& schedule : history.schedules()) {
        if (!isDue(schedule, nowMs)) continue;
        // The schedule is not marked as run, so it stays due and is tried again on the next look.
        if (!launch(schedule.kind)) return 0;  // a scan runs: this one waits its turn
        history.scheduleRan(schedule.id, nowMs);
        return schedule.id;
    }
    return 0;
}

void ScanScheduler::start(History& history, Launch launch, std::chrono::milliseconds interval) {
    thread_.start({}, [this, &history, launch = std::move(launch), interval] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (thread_.keepRunning()) {
            lock.unlock();
            runDue(history, launch, nowMs());
            lock.lock();
            wake_.wait_for(lock, interval, [&] { return !thread_.keepRunning() || poked_; });
            // A poke made while runDue ran sets poked_ with the lock free. The wait then returns
            // at once, and the loop looks again.
            poked_ = false;
        }
    });
}

void ScanScheduler::stop() { thread_.stop(); }

void ScanScheduler::poke() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

}  // namespace quillvarden

#include "server/scan_scheduler.h"

#include "server/records/wall_clock.h"

namespace quillvarden {

ScanScheduler::~ScanScheduler() { stop(); }

std::int64_t ScanScheduler::runDue(History& history, const Launch& launch, std::int64_t nowMs) {
    for (const ScanSchedule& schedule : history.schedules()) {
        if (!isDue(schedule, nowMs)) continue;
        if (!launch(schedule.kind)) return 0;  // a scan runs: this one waits its turn
        history.scheduleRan(schedule.id, nowMs);
        return schedule.id;
    }
    return 0;
}

void ScanScheduler::start(History& history, Launch launch, std::chrono::milliseconds interval) {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this, &history, launch = std::move(launch), interval] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            runDue(history, launch, nowMs());
            lock.lock();
            wake_.wait_for(lock, interval, [&] { return stopping_ || poked_; });
            poked_ = false;
        }
    });
}

void ScanScheduler::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ScanScheduler::poke() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

}  // namespace quillvarden

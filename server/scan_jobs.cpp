/*
 * Counts running scan workers under a mutex. add() or a Token without Counted raises the count;
 * each Token's destructor lowers it and wakes waitForAll, which waits for zero or the timeout.
 */
#include "server/scan_jobs.h"

namespace quillvarden {

ScanJobs::Token::Token(ScanJobs& jobs) : jobs_(jobs) {
    std::lock_guard<std::mutex> lock(jobs_.mutex_);
    ++jobs_.running_;
}

ScanJobs::Token::Token(ScanJobs& jobs, Counted) : jobs_(jobs) {}

void ScanJobs::add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
}

ScanJobs::Token::~Token() {
    {
        std::lock_guard<std::mutex> lock(jobs_.mutex_);
        --jobs_.running_;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    jobs_.done_.notify_all();
}

std::size_t ScanJobs::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool ScanJobs::waitForAll(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace quillvarden

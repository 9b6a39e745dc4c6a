/*
 * Runs a LocalServer on a thread of its own. start polls its bind outcome every 50 ms, and stop
 * keeps requesting a stop until the thread reports done or the patience runs out. The thread
 * captures both shared pointers, so a detached thread keeps the server and flag alive.
 */
#include "app/server_thread.h"

namespace quillvarden {

ServerThread::~ServerThread() { stop(); }

bool ServerThread::start(const ServeOptions& options) {
    server_ = std::make_shared<LocalServer>(options);
    done_ = std::make_shared<std::atomic<bool>>(false);
    // Captures copies of the shared pointers, not this.
    thread_ = std::thread([server = server_, done = done_] {
        server->run();
        done->store(true);
    });
    for (;;) {
        const BindOutcome outcome = server_->bindOutcome();
        if (outcome == BindOutcome::Bound) return true;
        // done_ ends the wait when run() returns without having reported an outcome.
        if (outcome == BindOutcome::Failed || done_->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void ServerThread::stop(std::chrono::milliseconds patience) {
    // Never started, or already joined or detached: nothing to do.
    if (!thread_.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done_->load() && std::chrono::steady_clock::now() < deadline) {
        // Repeated every 50 ms until the thread reports done.
        server_->requestStop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A shutdown that hangs must not keep the program from ending.
    if (done_->load()) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

}  // namespace quillvarden

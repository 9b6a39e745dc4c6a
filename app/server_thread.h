// The server runs on a thread of its own; the desktop host waits until it listens
// before it shows a window that would load the page from it, and hands it what the
// user picks or drops on the window.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "server/http_server.h"

namespace quillvarden {

class ServerThread {
public:
    ServerThread() = default;
    ~ServerThread();  // stops the server and waits a moment for its shutdown
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Starts the server and waits until it listens (true) or could not bind the port
    // (false). No time-out: wiring may take long (a local model loads first).
    bool start(const ServeOptions& options);

    // Stops serving and waits up to the time given for the thread to finish, so that
    // the token file is gone and the monitors are stopped when the process ends.
    void stop(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // The running server (null before start): for the window's picked and dropped files.
    LocalServer* server() { return server_.get(); }

private:
    // Shared with the thread, which a shutdown that hangs leaves behind.
    std::shared_ptr<LocalServer> server_;
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};

}  // namespace quillvarden

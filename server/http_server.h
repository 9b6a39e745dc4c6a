// The server thread's body: the program's objects, then serving the API, the event
// stream and the web interface on 127.0.0.1:8910 until the host stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "protection/host_hooks.h"
#include "server/access_control.h"
#include "server/program.h"

namespace quillvarden {

inline constexpr const char* kListenHost = "127.0.0.1";
inline constexpr int kListenPort = 8910;

// Open event streams each hold a worker; this many leave plenty for the API even with
// every allowed stream open.
inline constexpr std::size_t kWorkerThreads = 40;
// Request bodies are small JSON objects; anything larger is refused (413).
inline constexpr std::size_t kMaxRequestBodyBytes = 1 << 20;

// Whether 127.0.0.1:8910 was bound: the host waits for this, so that a taken port is
// reported instead of a window that cannot load its page.
enum class BindOutcome { Pending, Bound, Failed };

struct ServeOptions {
    // Without a window nobody else can hand the page its token: the console line then
    // gives the whole address, token included, to open in a browser.
    bool announceTokenAddress = true;
    // How long to keep trying to bind while the port is taken: an elevated copy waits
    // for the copy it replaces to let the port go.
    std::chrono::milliseconds bindPatience{0};
    // From the command line.
    bool autoBlock = false;
    bool eventLog = true;
    bool syslog = true;
};

// The HTTP library's server, listening with a backlog wide enough for bursts of
// connections (the library's own is 5).
class HttpServer : public httplib::Server {
public:
    bool bindToPort(const std::string& host, int port);
    // The port, or -1.
    int bindToAnyPort(const std::string& host);
};

// Serving-phase set-up of a constructed server: web root, access control, cross-origin
// handling, the routes in table order, the worker pool and socket options. Tests use
// it on a server of their own. The policy and the program must outlive the server.
void configureServer(httplib::Server& server, Program& program, const AccessPolicy& policy);

// One run of the local server. Every API request needs this run's token
// (processApiToken), which is published in the file "api-token" beside the executable
// while the server listens.
class LocalServer {
public:
    explicit LocalServer(ServeOptions options = {});
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Builds the program, serves until stopped, then shuts the program down. False when
    // 127.0.0.1:8910 could not be bound. Once per object.
    bool run();
    BindOutcome bindOutcome() const { return bindOutcome_.load(); }

    // Stops serving from any thread (the host, a console stop request). Also ends the
    // open event streams, so that stopping does not wait for their keep-alive. A request
    // that arrives before the server listens is remembered.
    void requestStop();

    // A scan of what the user picked or dropped on the window: false when the server
    // does not run, nothing given exists, or a scan runs already.
    bool scanOf(const std::vector<std::string>& paths);
    // Rule and signature files the user picked on the window, copied into the user's own
    // library folders and loaded, in the background: false when the server does not run.
    bool importOf(const std::vector<std::string>& paths);

    // Where the protections' notifications and the elevated relaunch go: the host
    // installs them once its window is up.
    HostHooks& hooks() const { return *hooks_; }

private:
    std::shared_ptr<Program> runningProgram();

    const ServeOptions options_;
    const std::shared_ptr<HostHooks> hooks_ = std::make_shared<HostHooks>();
    std::atomic<BindOutcome> bindOutcome_{BindOutcome::Pending};
    std::atomic<bool> stopRequested_{false};
    std::mutex mutex_;  // guards the two pointers against a stop racing the server's end
    httplib::Server* server_ = nullptr;
    std::shared_ptr<Program> program_;
};

}  // namespace quillvarden

/*
 * Runs one local server session. LocalServer::run builds the program and sets up an HttpServer
 * with access control and every route group. It then tries to bind the loopback port until the
 * bind patience runs out, writes the token file only after a bind succeeds, and listens until
 * stopped before shutting the program down. requestStop, scanOf and importOf may be called from
 * other threads. They reach the server and the program only through two pointers, which run sets
 * under the mutex and clears before shutdown. HttpServer widens the listen backlog right after
 * each successful bind.
 */
#include "server/http_server.h"

#include <thread>

#include "narrator/narrator_selection.h"
#include "platform/console.h"
#include "platform/file_attributes.h"
#include "platform/listen_socket.h"
#include "server/api_token.h"
#include "server/api_token_file.h"
#include "server/autostart_routes.h"
#include "server/event_log_routes.h"
#include "server/event_stream_route.h"
#include "server/health_route.h"
#include "server/history_routes.h"
#include "server/library_routes.h"
#include "server/login_start_routes.h"
#include "server/protection_routes.h"
#include "server/quarantine_routes.h"
#include "server/scan_routes.h"
#include "server/schedule_routes.h"
#include "server/threat_routes.h"
#include "server/trust_routes.h"
#include "server/web_root.h"

namespace quillvarden {

bool HttpServer::bindToPort(const std::string& host, int port) {
    if (!bind_to_port(host, port)) return false;
    // The backlog is widened only once a bind has succeeded, because only then does the listening
    // socket exist, and before listen_after_bind starts accepting connections.
    platform::widenListenBacklog(static_cast<std::intptr_t>(svr_sock_.load()));
    return true;
}

int HttpServer::bindToAnyPort(const std::string& host) {
    const int port = bind_to_any_port(host);
    // A failed bind gives -1, so the check skips widening a socket that was never opened.
    if (port > 0) platform::widenListenBacklog(static_cast<std::intptr_t>(svr_sock_.load()));
    return port;
}

void configureServer(httplib::Server& server, Program& program, const AccessPolicy& policy) {
    // The library calls this factory for its worker pool, so every server set up here gets
    // kWorkerThreads workers instead of the library's default.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_socket_options([](socket_t sock) {
        platform::configureListenSocket(static_cast<std::intptr_t>(sock));
    });
    // Bodies larger than 1 MiB are refused by the library before any route handler runs.
    server.set_payload_max_length(kMaxRequestBodyBytes);

    const std::string webRoot = resolveWebRoot();
    // An empty web root mounts nothing, so only the API routes answer.
    if (!webRoot.empty()) server.set_mount_point("/", webRoot);

    // Routes in the order of the route table; each is handed what it uses.
    installAccessControl(server, policy);
    installCrossOriginHandling(server);
    registerHealthRoute(server, {program.narration, program.engine, program.protections, program.hub});
    registerScanRoutes(server, program.engine, program.scans, program.progress);
    registerThreatRoutes(server, program.threats, program.bus, program.quarantineDir);
    registerQuarantineRoutes(server, program.bus, program.quarantineDir);
    registerTrustRoutes(server, program.engine, program.bus);
    registerHistoryRoutes(server, program.history);
    registerScheduleRoutes(server, program.history, program.scanScheduler);
    registerAutostartRoutes(server, program.protections.autostartLocations(), program.bus, program.quarantineDir);
    registerLibraryRoutes(server, program.libraries);
    registerLoginStartRoutes(server, program.bus);
    registerProtectionRoutes(server, program.protections, program.bus,
                             {program.isElevated, program.hooks, [&program] { return program.relaunchArguments(); }});
    registerEventLogRoutes(server, program.eventLog, program.bus);
    registerEventStreamRoute(server, program.hub);
}

LocalServer::LocalServer(ServeOptions options) : options_(std::move(options)) {}

bool LocalServer::run() {
    // An empty token does not stop the run: the server still starts, and every API request is then
    // refused.
    const std::string& token = processApiToken();
    if (token.empty()) {
        platform::writeErrLine("[羽岚 Quillvarden] 无法从系统随机源生成访问令牌，本地接口将拒绝所有请求。");
    }
    ProgramOptions programOptions;
    programOptions.hooks = hooks_;
    programOptions.autoBlock = options_.autoBlock;
    programOptions.eventLog = options_.eventLog;
    programOptions.syslog = options_.syslog;
    // The narrator comes first: a model, when there is one, loads before the libraries.
    const std::shared_ptr<Program> program = makeProgram(std::move(programOptions), selectNarrator());
    program->start();
    // The policy is declared before the server, so it is destroyed after it and outlives every
    // request the server handles.
    AccessPolicy policy(kListenPort, token);

    HttpServer server;
    configureServer(server, *program, policy);
    {
        // The pointers are published before binding, so a stop asked for while binding retries can
        // already reach the hub and the server, and scanOf and importOf can reach the program.
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = &server;
        program_ = program;
    }

    bool bound = false;
    // With the default patience of zero, giveUp is already reached after the first attempt, so the
    // loop tries exactly once. With 1000 ms it retries about every 200 ms, roughly six attempts in
    // all.
    const auto giveUp = std::chrono::steady_clock::now() + options_.bindPatience;
    // A stop requested before this point skips binding altogether; bound stays false, yet run
    // still returns true.
    while (!stopRequested_.load()) {
        bound = server.bindToPort(kListenHost, kListenPort);
        if (bound || std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    bindOutcome_.store(bound ? BindOutcome::Bound : BindOutcome::Failed);
    if (bound) {
        // Published only once the port is ours: a second copy that cannot bind must not
        // replace the token of the one that serves.
        const std::string tokenPath = apiTokenFilePath();
        // The token file object lives until this block ends, that is, until listening has
        // finished.
        PublishedApiToken tokenFile(tokenPath, token);
        if (!tokenFile.published()) {
            platform::writeErrLine("[羽岚 Quillvarden] 无法写入访问令牌文件" +
                                   (tokenPath.empty() ? std::string() : " " + tokenPath) + "。");
        }
        const std::string address = options_.announceTokenAddress
                                        ? pageAddressWithToken(kListenHost, kListenPort, token)
                                        : "http://" + std::string(kListenHost) + ":" + std::to_string(kListenPort) + "/";
        platform::writeOutLine("[羽岚 Quillvarden] 本地服务已启动：" + address);
        // A stop asked for while binding ends serving at once.
        if (!stopRequested_.load()) server.listen_after_bind();
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointers are cleared before shutdown, so later scanOf and importOf calls return
        // false and requestStop no longer touches a server that is about to be destroyed.
        server_ = nullptr;
        program_.reset();
    }
    program->shutdown();
    // Returns false only when the port could not be bound and no stop was asked for.
    return bound || stopRequested_.load();
}

void LocalServer::requestStop() {
    // The flag is set before taking the lock, so run's bind loop sees it even while the pointers
    // are still unset.
    stopRequested_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (program_) program_->hub.closeAll();
    if (server_ && server_->is_running()) server_->stop();
}

std::shared_ptr<Program> LocalServer::runningProgram() {
    std::lock_guard<std::mutex> lock(mutex_);
    return program_;
}

bool LocalServer::scanOf(const std::vector<std::string>& paths) {
    // The shared copy keeps the program alive for this call even if run clears program_ at the
    // same time.
    const std::shared_ptr<Program> program = runningProgram();
    if (!program) return false;
    ScanRequest request;
    for (const std::string& path : paths) {
        // Paths that do not exist are dropped without a word; only when none is left is the
        // request refused.
        if (platform::fileAttributes(path).exists) request.targets.roots.push_back(path);
    }
    if (request.targets.roots.empty()) return false;
    return program->scans.launch(std::move(request));
}

bool LocalServer::importOf(const std::vector<std::string>& paths) {
    const std::shared_ptr<Program> program = runningProgram();
    if (!program || paths.empty()) return false;
    // Copying and reloading take a while; the window must not wait. The page hears of
    // it by the "libraries_reloaded" event, or by "library_import" when nothing loaded.
    std::thread([program, paths] { program->bus.publish(program->libraries.importAndReload(paths)); }).detach();
    return true;
}

}  // namespace quillvarden

/*
 * Registers the routes that switch the directory monitor, autostart protection with its
 * auto-block, and exec protection, each with a status GET. Each POST parses a JSON body, reads
 * "action" and calls Protections. It then compares the switch with its value from before the call,
 * publishes SwitchChanged only on a change, always publishes a status event, and replies in JSON.
 * Turning auto-block on in a process that is not elevated replies at once and asks the host for an
 * elevated relaunch on a detached thread. The lambdas hold references to protections and bus, so
 * both must outlive the server.
 */
#include "server/protection_routes.h"

#include <string>
#include <thread>

#include "events/event_bus.h"
#include "platform/file_attributes.h"
#include "protection/host_hooks.h"
#include "protection/protections.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// The event is stamped with the current wall time; path stays empty except for the directory
// monitor.
void switched(const EventBus& bus, const char* name, bool on, const std::string& path = std::string()) {
    bus.publish(SwitchChanged{name, on, path, nowMs()});
}

json protectionStatus(const Protections& protections) {
    return {{"autoBlock", protections.autoBlock()}, {"running", protections.autostartRunning()}};
}

// "stop" always replies stopped, even when nothing was watched. Any other action besides "start",
// including a missing one, read as the empty string, gets 400.
void handleMonitor(Protections& protections, const EventBus& bus, const httplib::Request& req, httplib::Response& res) {
    const auto body = parseJsonBody(req.body);
    if (!body) return replyInvalidJsonFixed(res);
    const std::string action = body->value("action", std::string());
    if (action == "stop") {
        // Folder and running state are read before stopWatching, so the event names the folder
        // that was watched. SwitchChanged is sent only if watching was on, while the status event
        // is sent in every case.
        const std::string watched = protections.watchedFolder();
        const bool wasRunning = protections.watching();
        protections.stopWatching();
        if (wasRunning) switched(bus, "directory_monitor", false, watched);
        bus.publish(DirectoryMonitorStatus{false, ""});
        return replyJson(res, {{"status", "stopped"}});
    }
    if (action != "start") return replyError(res, 400, "action 必须是 start 或 stop");
    const std::string path = body->value("path", std::string());
    if (path.empty()) return replyError(res, 400, "缺少 path 字段");
    // Checked before watch, so a bad path is a 400 rather than a 500 from a failed start.
    if (!platform::isDirectory(path)) return replyError(res, 400, "路径不是有效目录：" + path);
    if (!protections.watch(path)) return replyError(res, 500, "监控启动失败");
    switched(bus, "directory_monitor", true, path);
    bus.publish(DirectoryMonitorStatus{true, path});
    replyJson(res, {{"path", path}, {"status", "started"}});
}

void handleProtection(Protections& protections, const EventBus& bus, const ProtectionRouteHooks& hooks,
                      const httplib::Request& req, httplib::Response& res) {
    const auto body = parseJsonBody(req.body);
    if (!body) return replyInvalidJsonFixed(res);
    const std::string action = body->value("action", std::string());
    const ProtectionSwitches& switches = protections.switches();
    // Both switches are captured before the action; starting a protection that is already on, or
    // stopping one that is off, then publishes no SwitchChanged.
    const bool wasOn = switches.autostartProtection.load();
    const bool autoBlockWasOn = protections.autoBlock();
    if (action == "start") {
        protections.startAutostart();
    } else if (action == "stop") {
        protections.stopAutostart();
    } else if (action == "autoblock") {
        // A missing "enabled" counts as off.
        const bool enabled = body->value("enabled", false);
        if (!enabled) {
            protections.setAutoBlock(false);
        } else if (hooks.isElevated && hooks.isElevated()) {
            protections.setAutoBlock(true);
        } else {
            // Replies before asking for the relaunch and returns without publishing any event;
            // auto-block stays off in this instance.
            replyJson(res, {{"autoBlock", false}, {"running", protections.autostartRunning()}, {"status", "elevating"}});
            // The host asks the user for administrator rights; this instance carries on
            // if they decline.
            const std::vector<std::string> carried = hooks.relaunchArguments ? hooks.relaunchArguments()
                                                                             : std::vector<std::string>{};
            // The host pointer and the arguments are copied into the thread, so it uses nothing
            // from the request; with a null host the thread does nothing.
            std::thread([host = hooks.host, carried] {
                if (host) host->requestElevatedRelaunch(carried);
            }).detach();
            return;
        }
    } else {
        return replyError(res, 400, "action 必须是 start / stop / autoblock");
    }
    if (switches.autostartProtection.load() != wasOn) {
        switched(bus, "autostart_protection", switches.autostartProtection.load());
    }
    if (protections.autoBlock() != autoBlockWasOn) switched(bus, "auto_block", protections.autoBlock());
    // Published for every accepted action, including one that changed nothing, so listeners always
    // get the current state.
    bus.publish(AutostartProtectionStatus{protections.autoBlock(), protections.autostartRunning()});
    json status = protectionStatus(protections);
    status["status"] = "ok";
    replyJson(res, status);
}

// Follows the same pattern as handleProtection, but only start and stop are accepted.
void handleExecProtection(Protections& protections, const EventBus& bus, const httplib::Request& req,
                          httplib::Response& res) {
    const auto body = parseJsonBody(req.body);
    if (!body) return replyInvalidJsonFixed(res);
    const std::string action = body->value("action", std::string());
    const bool wasOn = protections.switches().execProtection.load();
    if (action == "start") {
        protections.startExec();
    } else if (action == "stop") {
        protections.stopExec();
    } else {
        return replyError(res, 400, "action 必须是 start 或 stop");
    }
    // The switch decides whether SwitchChanged is sent, while the event and the reply report
    // execRunning, which is read separately.
    const bool on = protections.switches().execProtection.load();
    if (on != wasOn) switched(bus, "exec_protection", on);
    const bool running = protections.execRunning();
    bus.publish(ExecProtectionStatus{running});
    replyJson(res, {{"running", running}, {"status", "ok"}});
}

}  // namespace

// hooks is copied into the protection route, while protections and bus are held by reference.
void registerProtectionRoutes(httplib::Server& server, Protections& protections, const EventBus& bus,
                              ProtectionRouteHooks hooks) {
    server.Post("/api/monitor", [&protections, &bus](const httplib::Request& req, httplib::Response& res) {
        handleMonitor(protections, bus, req, res);
    });
    server.Get("/api/monitor/status", [&protections](const httplib::Request&, httplib::Response& res) {
        replyJson(res, {{"running", protections.watching()}, {"watchDir", protections.watchedFolder()}});
    });
    server.Post("/api/protection", [&protections, &bus, hooks](const httplib::Request& req, httplib::Response& res) {
        handleProtection(protections, bus, hooks, req, res);
    });
    server.Get("/api/protection/status", [&protections](const httplib::Request&, httplib::Response& res) {
        replyJson(res, protectionStatus(protections));
    });
    server.Post("/api/exec-protection", [&protections, &bus](const httplib::Request& req, httplib::Response& res) {
        handleExecProtection(protections, bus, req, res);
    });
    server.Get("/api/exec-protection/status", [&protections](const httplib::Request&, httplib::Response& res) {
        replyJson(res, {{"running", protections.execRunning()}});
    });
}

}  // namespace quillvarden

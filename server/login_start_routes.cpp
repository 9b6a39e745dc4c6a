/*
 * Serves the login-start switch. GET reports the platform's current command and whether it is on.
 * POST sets it from the body's enabled flag; once that succeeds it reads the state back, publishes
 * it on the bus and returns it with status ok.
 */
#include "server/login_start_routes.h"

#include "platform/login_start.h"
#include "events/event_bus.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

LoginStartChanged loginStartNow() { return {platform::loginStartEntry().command, platform::loginStartEnabled()}; }

nlohmann::json loginStartJson(const LoginStartChanged& state) {
    return {{"command", state.command}, {"enabled", state.enabled}};
}

}  // namespace

void registerLoginStartRoutes(httplib::Server& server, const EventBus& bus) {
    server.Get("/api/startup", [](const httplib::Request&, httplib::Response& res) { replyJson(res, loginStartJson(loginStartNow())); });
    server.Post("/api/startup", [&bus](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        if (!platform::setLoginStart(wanted)) {
            return replyError(res, 500, wanted ? "无法设置开机自动运行" : "无法取消开机自动运行");
        }
        // The state is read back rather than echoing wanted, so the reply and the event carry what
        // the platform now reports.
        const LoginStartChanged now = loginStartNow();
        bus.publish(now);
        nlohmann::json reply = loginStartJson(now);
        reply["status"] = "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

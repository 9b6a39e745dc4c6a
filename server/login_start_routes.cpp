#include "server/login_start_routes.h"

#include "platform/login_start.h"
#include "events/event_bus.h"
#include "server/json_reply.h"

namespace quillvarden {
namespace {

nlohmann::json loginStartState() {
    const platform::LoginStartEntry entry = platform::loginStartEntry();
    return {{"command", entry.command}, {"enabled", platform::loginStartEnabled()}};
}

}  // namespace

void registerLoginStartRoutes(httplib::Server& server, const EventBus& bus) {
    server.Get("/api/startup", [](const httplib::Request&, httplib::Response& res) { replyJson(res, loginStartState()); });
    server.Post("/api/startup", [&bus](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        if (!platform::setLoginStart(wanted)) {
            return replyError(res, 500, wanted ? "无法设置开机自动运行" : "无法取消开机自动运行");
        }
        nlohmann::json reply = loginStartState();
        bus.publish(LoginStartChanged{reply["command"].get<std::string>(), reply["enabled"].get<bool>()});
        reply["status"] = "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

#include "server/login_start_routes.h"

#include "platform/login_start.h"
#include "server/json_reply.h"
#include "server/records/json_text.h"

namespace quillvarden {
namespace {

nlohmann::json loginStartState() {
    const platform::LoginStartEntry entry = platform::loginStartEntry();
    return {{"command", entry.command}, {"enabled", platform::loginStartEnabled()}};
}

}  // namespace

void registerLoginStartRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/startup", [](const httplib::Request&, httplib::Response& res) { replyJson(res, loginStartState()); });
    server.Post("/api/startup", [services](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        if (!platform::setLoginStart(wanted)) {
            return replyError(res, 500, wanted ? "无法设置开机自动运行" : "无法取消开机自动运行");
        }
        nlohmann::json reply = loginStartState();
        reply["status"] = "ok";
        services->hub.broadcast("startup_changed", dumpCompact(reply));
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

#include "server/event_log_routes.h"

#include "server/json_reply.h"
#include "server/records/json_text.h"
#include "server/records/wall_clock.h"

namespace quillvarden {
namespace {

nlohmann::json eventLogState(const EventLog& log) { return eventLogStatusJson(log.status()); }

}  // namespace

nlohmann::json eventLogStatusJson(const EventLogStatus& status) {
    return {{"dropped", status.dropped},
            {"enabled", status.enabled},
            {"failing", status.failing},
            {"file", status.file},
            {"syslog", status.syslog},
            {"written", status.written}};
}

void registerEventLogRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/event-log", [services](const httplib::Request&, httplib::Response& res) {
        replyJson(res, eventLogState(services->eventLog));
    });
    server.Post("/api/event-log", [services](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        EventLog& log = services->eventLog;
        log.switchTo(wanted, [wanted, at = nowMs()] { return ecs::switchChanged("event_log", wanted, "", at); });
        eventLogWanted.store(wanted);
        nlohmann::json reply = eventLogState(log);
        services->hub.broadcast("event_log_status", dumpCompact(reply));
        reply["status"] = "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

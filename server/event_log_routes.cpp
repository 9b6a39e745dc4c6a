#include "server/event_log_routes.h"

#include "server/json_reply.h"
#include "server/records/json_text.h"
#include "server/records/wall_clock.h"

namespace quillvarden {
namespace {

nlohmann::json eventLogState(const EventLog& log) {
    const EventLogStatus status = log.status();
    return {{"dropped", status.dropped},
            {"enabled", status.enabled},
            {"failing", status.failing},
            {"file", status.file},
            {"syslog", status.syslog},
            {"written", status.written}};
}

}  // namespace

void registerEventLogRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/event-log", [services](const httplib::Request&, httplib::Response& res) {
        replyJson(res, eventLogState(services->eventLog));
    });
    server.Post("/api/event-log", [services](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        EventLog& log = services->eventLog;
        if (wanted != log.enabled()) {
            // The log says it was turned off as its last line, and on as its first.
            const auto line = [wanted, at = nowMs()] { return ecs::switchChanged("event_log", wanted, "", at); };
            if (!wanted) log.record(line);
            log.setEnabled(wanted);
            eventLogWanted.store(wanted);
            if (wanted) log.record(line);
        }
        nlohmann::json reply = eventLogState(log);
        services->hub.broadcast("event_log_status", dumpCompact(reply));
        reply["status"] = "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

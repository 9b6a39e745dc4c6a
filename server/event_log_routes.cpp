/*
 * Registers two routes. GET replies with the log's status. POST reads an enabled flag, switches
 * the log, publishes the resulting status on the bus and replies with it plus "status": "ok".
 */
#include "server/event_log_routes.h"

#include "events/event_bus.h"
#include "records/wall_clock.h"
#include "server/event_log/event_log.h"
#include "server/json_reply.h"
#include "server/stream_events.h"

namespace quillvarden {

void registerEventLogRoutes(httplib::Server& server, EventLog& log, const EventBus& bus) {
    server.Get("/api/event-log", [&log](const httplib::Request&, httplib::Response& res) {
        replyJson(res, eventLogStatusJson(log.status()));
    });
    server.Post("/api/event-log", [&log, &bus](const httplib::Request& req, httplib::Response& res) {
        const std::optional<bool> enabled = enabledFromBody(req, res);
        if (!enabled) return;
        const bool wanted = *enabled;
        // The log's own switch writes its line itself: its last while off, its first when on.
        log.switchTo(wanted, [wanted, at = nowMs()] { return ecs::switchChanged("event_log", wanted, "", at); });
        const EventLogStatus status = log.status();
        bus.publish(EventLogStatusChanged{status});
        nlohmann::json reply = eventLogStatusJson(status);
        reply["status"] = "ok";
        replyJson(res, reply);
    });
}

}  // namespace quillvarden

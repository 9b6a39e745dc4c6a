/*
 * Serves listing, adding and removing of scan schedules kept in History. Each reply carries the
 * full list, with next run times worked out from the current time. Adding a schedule pokes the
 * scheduler, so the new entry is checked without waiting for the interval.
 */
#include "server/schedule_routes.h"

#include "server/history/history.h"
#include "server/json_reply.h"
#include "server/scan_scheduler.h"
#include "records/json_text.h"
#include "records/wall_clock.h"

namespace quillvarden {
namespace {

nlohmann::json scheduleList(History& history) {
    // One timestamp serves the whole list, so every nextRunMs is worked out from the same moment.
    const std::int64_t now = nowMs();
    nlohmann::json list = nlohmann::json::array();
    for (const ScanSchedule& schedule : history.schedules()) list.push_back(schedule.toJson(now));
    return list;
}

}  // namespace

void registerScheduleRoutes(httplib::Server& server, History& history, ScanScheduler& scheduler) {
    server.Get("/api/schedules", [&history](const httplib::Request&, httplib::Response& res) {
        const nlohmann::json list = scheduleList(history);
        replyJson(res, {{"count", list.size()}, {"schedules", list}});
    });

    server.Post("/api/schedules", [&history, &scheduler](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        ScanSchedule schedule;
        if (const auto problem = readSchedule(*body, schedule)) return replyError(res, 400, *problem);
        // The creation time keeps isDue from firing for an earlier occurrence. For example, a
        // daily 09:00 schedule created at 10:00 first runs tomorrow.
        schedule.createdAtMs = nowMs();
        schedule.id = history.addSchedule(schedule);
        // An id of 0 from addSchedule means the schedule was not stored.
        if (schedule.id == 0) return replyError(res, 500, "无法保存定时扫描");
        scheduler.poke();
        replyJson(res, {{"schedule", schedule.toJson(schedule.createdAtMs)}, {"schedules", scheduleList(history)},
                        {"status", "ok"}});
    });

    server.Delete("/api/schedules", [&history, &scheduler](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        // find is called only on an object. Any other JSON value falls through to the 400 reply.
        const auto id = body->is_object() ? body->find("id") : body->end();
        if (!body->is_object() || id == body->end() || !id->is_number_integer()) return replyError(res, 400, "缺少 id");
        const bool removed = history.removeSchedule(id->get<std::int64_t>());
        // An unknown id still gets a normal reply, with status notfound.
        replyJson(res, {{"schedules", scheduleList(history)}, {"status", removed ? "ok" : "notfound"}});
    });
}

}  // namespace quillvarden

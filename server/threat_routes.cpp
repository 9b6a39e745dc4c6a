#include "server/threat_routes.h"

#include <functional>
#include <string>

#include "engine/quarantine.h"
#include "events/event_bus.h"
#include "platform/heap_memory.h"
#include "records/json_text.h"
#include "records/wall_clock.h"
#include "server/json_reply.h"
#include "server/threat_list.h"

namespace quillvarden {
namespace {

// Quarantine and delete share their checks and replies; only the action differs.
httplib::Server::Handler fileActionHandler(const ThreatList& threats, const EventBus& bus,
                                           std::function<bool(const std::string&)> act, FileActionKind kind) {
    return [&threats, &bus, act = std::move(act), kind](const httplib::Request& req, httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        const std::string path = body->value("filePath", std::string());
        if (path.empty()) return replyError(res, 400, "缺少 filePath");
        // The routes act for the person at the window on what a scan reported, never on
        // an arbitrary path that some local process names.
        if (!threats.hasPendingAt(path)) return replyError(res, 403, "只能处置扫描发现的威胁文件");
        const bool done = act(path);
        FileActed acted;
        acted.kind = kind;
        acted.path = path;
        acted.succeeded = done;
        acted.atMs = nowMs();
        bus.publish(acted);
        replyJson(res, {{"filePath", path}, {"status", done ? "ok" : "failed"}});
    };
}

}  // namespace

void registerThreatRoutes(httplib::Server& server, ThreatList& threats, const EventBus& bus,
                          const std::string& quarantineDir) {
    server.Get("/api/threats", [&threats](const httplib::Request&, httplib::Response& res) {
        const std::vector<ThreatInfo> list = threats.snapshot();
        nlohmann::json items = nlohmann::json::array();
        for (const ThreatInfo& threat : list) items.push_back(threat.toJson());
        replyJsonIndented(res, {{"count", list.size()}, {"threats", std::move(items)}});
    });

    server.Delete("/api/threats", [&bus](const httplib::Request&, httplib::Response& res) {
        bus.publish(ThreatsCleared{});
        // A long list is mostly gone now; hand what it held back to the system.
        platform::releaseUnusedHeapMemory();
        replyJson(res, {{"status", "cleared"}});
    });

    server.Post("/api/quarantine",
                fileActionHandler(
                    threats, bus, [quarantineDir](const std::string& path) { return quarantineFileInto(path, quarantineDir); },
                    FileActionKind::Quarantine));
    server.Post("/api/delete", fileActionHandler(threats, bus, deleteFile, FileActionKind::Delete));
}

}  // namespace quillvarden

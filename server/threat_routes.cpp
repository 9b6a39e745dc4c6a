#include "server/threat_routes.h"

#include <functional>
#include <string>

#include "engine/quarantine.h"
#include "platform/heap_memory.h"
#include "server/json_reply.h"
#include "server/records/json_text.h"
#include "server/records/threat_list.h"
#include "server/records/wall_clock.h"

namespace quillvarden {
namespace {

// Quarantine and delete share their checks and replies; only the action and its mark differ.
httplib::Server::Handler fileActionHandler(const std::shared_ptr<AppServices>& services,
                                           std::function<bool(const std::string&)> act, ThreatMark mark,
                                           const char* event, const char* historyKind) {
    return [services, act = std::move(act), mark, event, historyKind](const httplib::Request& req,
                                                                      httplib::Response& res) {
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonFixed(res);
        const std::string path = body->value("filePath", std::string());
        if (path.empty()) return replyError(res, 400, "缺少 filePath");
        // The routes act for the person at the window on what a scan reported, never on
        // an arbitrary path that some local process names.
        if (!hasPendingThreatAt(path)) return replyError(res, 403, "只能处置扫描发现的威胁文件");
        const bool done = act(path);
        services->history.fileAction(historyKind, path, done);
        services->eventLog.record([kind = std::string(historyKind), path, done, at = nowMs()] {
            return ecs::fileAction(kind, path, done, at);
        });
        if (done) {
            markThreatsByPath(path, mark);  // the list's lock is released before broadcasting
            services->hub.broadcast(event, dumpCompact({{"filePath", path}}));
        }
        replyJson(res, {{"filePath", path}, {"status", done ? "ok" : "failed"}});
    };
}

}  // namespace

void registerThreatRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Get("/api/threats", [](const httplib::Request&, httplib::Response& res) {
        const std::vector<ThreatInfo> threats = snapshotThreats();
        nlohmann::json list = nlohmann::json::array();
        for (const ThreatInfo& threat : threats) list.push_back(threat.toJson());
        replyJsonIndented(res, {{"count", threats.size()}, {"threats", std::move(list)}});
    });

    server.Delete("/api/threats", [services](const httplib::Request&, httplib::Response& res) {
        clearThreats();
        services->history.dismissPending();
        // A long list is mostly gone now; hand what it held back to the system.
        platform::releaseUnusedHeapMemory();
        replyJson(res, {{"status", "cleared"}});
    });

    server.Post("/api/quarantine",
                fileActionHandler(
                    services,
                    [services](const std::string& path) { return quarantineFileInto(path, services->quarantineDir); },
                    ThreatMark::Quarantined, "quarantined", "quarantine"));
    server.Post("/api/delete", fileActionHandler(services, deleteFile, ThreatMark::Deleted, "deleted", "delete"));
}

}  // namespace quillvarden

#include "server/scan_routes.h"

#include <memory>
#include <string>

#include "server/json_reply.h"
#include "server/records/json_text.h"
#include "server/scan_request.h"
#include "server/scan_runner.h"

namespace quillvarden {

void registerScanRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Post("/api/scan", [services](const httplib::Request& req, httplib::Response& res) {
        DetectionEngine& engine = services->engine;
        if (engine.isScanning()) return replyError(res, 409, "扫描正在进行中，请等待完成");
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonBody(res);
        auto read = readScanRequest(*body);
        if (const auto* error = std::get_if<ScanRequestError>(&read)) return replyError(res, error->status, error->message);
        ScanRequest request = std::get<ScanRequest>(std::move(read));
        const std::vector<std::string> paths = request.targets.roots;
        const std::string first = paths.empty() ? std::string() : paths.front();
        const bool isDir = !request.singleFile;
        const std::string kind = request.kind;
        const bool plain = request.plainPath;
        if (!launchScan(services, std::move(request))) return replyError(res, 409, "扫描正在进行中，请等待完成");
        if (plain) return replyJson(res, {{"isDir", isDir}, {"path", first}, {"status", "started"}});
        replyJson(res, {{"isDir", isDir}, {"kind", kind}, {"path", first}, {"paths", paths}, {"status", "started"}});
    });

    server.Post("/api/scan/stop", [services](const httplib::Request&, httplib::Response& res) {
        services->engine.stopDirectoryScan();
        replyJson(res, {{"status", "stopped"}});
    });

    server.Get("/api/scan/progress", [services](const httplib::Request&, httplib::Response& res) {
        ScanProgress progress;
        {
            std::lock_guard<std::mutex> lock(services->progressMutex);
            progress = services->lastProgress;
        }
        replyJson(res, progress.toJson());
    });
}

}  // namespace quillvarden

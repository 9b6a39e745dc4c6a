/*
 * Registers three routes on the server: starting a scan, stopping a directory scan, and reading
 * the latest progress. A start request goes through several steps in order. First the engine is
 * checked for a running scan. Then the body is parsed and validated by readScanRequest, and the
 * request is handed to the ScanRunner. The reply describes what was started.
 */
#include "server/scan_routes.h"

#include <string>

#include "engine/detection_engine.h"
#include "records/json_text.h"
#include "server/json_reply.h"
#include "server/progress_board.h"
#include "server/scan_request.h"
#include "server/scan_runner.h"

namespace quillvarden {

void registerScanRoutes(httplib::Server& server, DetectionEngine& engine, ScanRunner& scans,
                        const ProgressBoard& progress) {
    server.Post("/api/scan", [&engine, &scans](const httplib::Request& req, httplib::Response& res) {
        // An early 409 reply. launch can still refuse at the later step, if another request claims
        // the scan in between.
        if (engine.isScanning()) return replyError(res, 409, "扫描正在进行中，请等待完成");
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonBody(res);
        auto read = readScanRequest(*body);
        if (const auto* error = std::get_if<ScanRequestError>(&read)) return replyError(res, error->status, error->message);
        // These values are copied out before the request is moved into launch. After the move, its
        // fields can no longer be read.
        ScanRequest request = std::get<ScanRequest>(std::move(read));
        const std::vector<std::string> paths = request.targets.roots;
        // A named scan may have no roots; the path is then an empty string.
        const std::string first = paths.empty() ? std::string() : paths.front();
        const bool isDir = !request.singleFile;
        const std::string kind = request.kind;
        const bool plain = request.plainPath;
        if (!scans.launch(std::move(request))) return replyError(res, 409, "扫描正在进行中，请等待完成");
        // Requests made with "path" alone get the older reply shape, which has no kind and no
        // paths list.
        if (plain) return replyJson(res, {{"isDir", isDir}, {"path", first}, {"status", "started"}});
        replyJson(res, {{"isDir", isDir}, {"kind", kind}, {"path", first}, {"paths", paths}, {"status", "started"}});
    });

    server.Post("/api/scan/stop", [&engine](const httplib::Request&, httplib::Response& res) {
        // The reply says stopped whether or not a scan was running.
        engine.stopDirectoryScan();
        replyJson(res, {{"status", "stopped"}});
    });

    server.Get("/api/scan/progress", [&progress](const httplib::Request&, httplib::Response& res) {
        replyJson(res, progress.latest().toJson());
    });
}

}  // namespace quillvarden

#include "server/scan_routes.h"

#include <memory>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/file_attributes.h"
#include "platform/heap_memory.h"
#include "server/json_reply.h"
#include "server/records/json_text.h"
#include "server/records/threat_list.h"

namespace quillvarden {
namespace {

void broadcastJson(SseHub& hub, const char* event, const nlohmann::json& data) {
    hub.broadcast(event, dumpCompact(data));
}

void reportThreat(AppServices& services, const ThreatInfo& record) {
    addThreat(record);
    broadcastJson(services.hub, "threat", record.toJson());
}

// Both kinds of job keep their last progress: its count of what could not be read
// goes out with "scan_done".
void runDirectoryJob(AppServices& services, const std::string& path, ScanTicket ticket, ScanProgress& last) {
    services.engine.runDirectoryScan(
        ticket, path, [&](const ThreatInfo& record) { reportThreat(services, record); },
        [&](const ScanProgress& progress) {
            last = progress;
            {
                std::lock_guard<std::mutex> lock(services.progressMutex);
                services.lastProgress = progress;
            }
            broadcastJson(services.hub, "progress", progress.toJson());
        });
}

void runFileJob(AppServices& services, const std::string& path, ScanProgress& last) {
    last = ScanProgress{1, 0, 0, true, path};
    broadcastJson(services.hub, "progress", last.toJson());
    const FileOutcome outcome = services.engine.scanGuarded(ContentSource::file(path));
    for (const ThreatInfo& record : outcome.records) reportThreat(services, record);
    const bool notRead = outcome.notLookedAtWhole();
    last = ScanProgress{1, 1, static_cast<std::int64_t>(outcome.records.size()), false, "", notRead ? 1 : 0};
    broadcastJson(services.hub, "progress", last.toJson());
}

// One scan on its worker thread. Nothing may escape a thread; the page still learns
// that the scan ended.
void runJob(AppServices& services, const std::string& path, bool isDir, ScanTicket ticket) {
    ScanProgress last;
    try {
        if (isDir) {
            runDirectoryJob(services, path, ticket, last);
        } else {
            runFileJob(services, path, last);
        }
    } catch (...) {
        platform::writeErrLine("[羽岚 Quillvarden] 扫描任务异常结束：" + path);
    }
    broadcastJson(services.hub, "scan_done", {{"status", "done"}, {"unreadableFiles", last.unreadableFiles}});
    // A scan's buffers and records were spread over its threads' heaps: what
    // they no longer use goes back to the system rather than staying with us.
    platform::releaseUnusedHeapMemory();
}

// The worker owns a shared reference to everything it uses. It is counted before its
// thread starts: a wait for the jobs (at shutdown) that begins right after the request
// must not find none while this one is still to come.
void startScanJob(const std::shared_ptr<AppServices>& services, const std::string& path, bool isDir,
                  ScanTicket ticket) {
    services->scanJobs.add();
    try {
        std::thread([services, path, isDir, ticket]() mutable {
            // Ends the count last: what the job allocated is gone by then.
            ScanJobs::Token token(services->scanJobs, ScanJobs::counted);
            const std::string target = std::move(path);
            runJob(*services, target, isDir, ticket);
        }).detach();
    } catch (...) {
        ScanJobs::Token uncount(services->scanJobs, ScanJobs::counted);
        throw;
    }
}

}  // namespace

void registerScanRoutes(httplib::Server& server, const std::shared_ptr<AppServices>& services) {
    server.Post("/api/scan", [services](const httplib::Request& req, httplib::Response& res) {
        DetectionEngine& engine = services->engine;
        if (engine.isScanning()) return replyError(res, 409, "扫描正在进行中，请等待完成");
        const auto body = parseJsonBody(req.body);
        if (!body) return replyInvalidJsonBody(res);
        const std::string path = body->value("path", std::string());
        if (path.empty()) return replyError(res, 400, "缺少 path 字段");
        const platform::FileAttributes attributes = platform::fileAttributes(path);
        if (!attributes.exists) return replyError(res, 404, "路径不存在：" + path);

        // Claimed here, not in the worker: two requests in quick succession must not
        // both start a directory scan.
        ScanTicket ticket = 0;
        if (attributes.isDirectory) {
            ticket = engine.tryBeginDirectoryScan();
            if (ticket == 0) return replyError(res, 409, "扫描正在进行中，请等待完成");
        }
        broadcastJson(services->hub, "scan_start", {{"path", path}});
        try {
            startScanJob(services, path, attributes.isDirectory, ticket);
        } catch (...) {
            if (attributes.isDirectory) engine.stopDirectoryScan();
            throw;
        }
        replyJson(res, {{"isDir", attributes.isDirectory}, {"path", path}, {"status", "started"}});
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

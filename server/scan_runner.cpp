#include "server/scan_runner.h"

#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/heap_memory.h"
#include "server/records/json_text.h"
#include "server/records/threat_list.h"
#include "server/records/wall_clock.h"

namespace quillvarden {
namespace {

void broadcastJson(SseHub& hub, const char* event, const nlohmann::json& data) {
    hub.broadcast(event, dumpCompact(data));
}

// What one scan did, for its "scan_done" and its row in the history.
struct ScanTally {
    std::int64_t historyId = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t trusted = 0;
    std::int64_t threats = 0;
    ScanProgress last;  // its count of what could not be read goes out with "scan_done"
    const char* outcome = kScanCompleted;

    void count(const FileOutcome& outcome) {
        bytes += static_cast<std::int64_t>(outcome.bytesRead);
        if (outcome.status == ScanStatus::Skipped) {
            if (outcome.skipped == SkipReason::Trusted) ++trusted;
        } else {
            ++files;
        }
    }
};

void reportThreat(AppServices& services, ScanTally& tally, const ThreatInfo& record) {
    addThreat(record);
    ++tally.threats;
    services.history.detection(record, tally.historyId, "scan");
    services.eventLog.record([record, id = tally.historyId] { return ecs::detection(record, "scan", id); });
    services.storyWriter.enqueue(record, tally.historyId);
    broadcastJson(services.hub, "threat", record.toJson());
}

void runDirectoryJob(AppServices& services, const ScanTargets& targets, ScanTicket ticket, ScanTally& tally) {
    const bool ranToTheEnd = services.engine.runDirectoryScan(
        ticket, targets, [&](const ThreatInfo& record) { reportThreat(services, tally, record); },
        [&](const ScanProgress& progress) {
            tally.last = progress;
            {
                std::lock_guard<std::mutex> lock(services.progressMutex);
                services.lastProgress = progress;
            }
            broadcastJson(services.hub, "progress", progress.toJson());
        },
        [&](const std::string&, const FileOutcome& outcome) { tally.count(outcome); });
    if (!ranToTheEnd) tally.outcome = kScanStopped;
}

void runFileJob(AppServices& services, const std::string& path, ScanTally& tally) {
    tally.last = ScanProgress{1, 0, 0, true, path};
    broadcastJson(services.hub, "progress", tally.last.toJson());
    const FileOutcome outcome = services.engine.scanGuarded(ContentSource::file(path));
    tally.count(outcome);
    for (const ThreatInfo& record : outcome.records) reportThreat(services, tally, record);
    const bool notRead = outcome.notLookedAtWhole();
    tally.last = ScanProgress{1, 1, static_cast<std::int64_t>(outcome.records.size()), false, "", notRead ? 1 : 0};
    broadcastJson(services.hub, "progress", tally.last.toJson());
}

// One scan on its worker thread. Nothing may escape a thread; the page still learns
// that the scan ended, and how.
void runJob(AppServices& services, const ScanRequest& request, ScanTicket ticket) {
    ScanTally tally;
    HistoryScan row;
    row.kind = request.kind;
    row.targets = request.targets.roots;
    row.startedAtMs = nowMs();
    tally.historyId = services.history.scanStarted(row.kind, row.targets, row.startedAtMs);
    services.eventLog.record([row, id = tally.historyId] { return ecs::scanStarted(id, row.kind, row.targets, row.startedAtMs); });
    try {
        if (request.singleFile) {
            runFileJob(services, request.targets.roots.front(), tally);
        } else {
            runDirectoryJob(services, request.targets, ticket, tally);
        }
    } catch (...) {
        tally.outcome = kScanFailed;
        platform::writeErrLine("[羽岚 Quillvarden] 扫描任务异常结束：" +
                               (row.targets.empty() ? std::string() : row.targets.front()));
    }
    // A stopped scan's records keep their template stories.
    if (tally.outcome == kScanStopped) services.storyWriter.dropScan(tally.historyId);
    row.id = tally.historyId;
    row.endedAtMs = nowMs();
    row.outcome = tally.outcome;
    row.files = tally.files;
    row.bytes = tally.bytes;
    row.unreadable = tally.last.unreadableFiles;
    row.trusted = tally.trusted;
    row.threats = tally.threats;
    services.history.scanEnded(row);
    services.eventLog.record([row] { return ecs::scanEnded(row); });
    broadcastJson(services.hub, "scan_done",
                  {{"status", "done"},
                   {"outcome", tally.outcome},
                   {"scanId", tally.historyId},
                   {"scannedFiles", tally.files},
                   {"threatsFound", tally.threats},
                   {"trustedFiles", tally.trusted},
                   {"unreadableFiles", tally.last.unreadableFiles}});
    // A scan's buffers and records were spread over its threads' heaps: what
    // they no longer use goes back to the system rather than staying with us.
    platform::releaseUnusedHeapMemory();
}

// The worker owns a shared reference to everything it uses. It is counted before its
// thread starts: a wait for the jobs (at shutdown) that begins right after the request
// must not find none while this one is still to come.
void startScanJob(const std::shared_ptr<AppServices>& services, ScanRequest request, ScanTicket ticket) {
    services->scanJobs.add();
    try {
        std::thread([services, request = std::move(request), ticket]() {
            // Ends the count last: what the job allocated is gone by then.
            ScanJobs::Token token(services->scanJobs, ScanJobs::counted);
            runJob(*services, request, ticket);
        }).detach();
    } catch (...) {
        ScanJobs::Token uncount(services->scanJobs, ScanJobs::counted);
        throw;
    }
}

}  // namespace

bool launchScan(const std::shared_ptr<AppServices>& services, ScanRequest request) {
    DetectionEngine& engine = services->engine;
    // Claimed here, not in the worker: two requests in quick succession must not both
    // start a directory scan.
    ScanTicket ticket = 0;
    if (!request.singleFile) {
        ticket = engine.tryBeginDirectoryScan();
        if (ticket == 0) return false;
    }
    const std::vector<std::string>& paths = request.targets.roots;
    const std::string first = paths.empty() ? std::string() : paths.front();
    broadcastJson(services->hub, "scan_start",
                  request.plainPath ? nlohmann::json{{"path", first}}
                                    : nlohmann::json{{"kind", request.kind}, {"path", first}, {"paths", paths}});
    const bool isDir = !request.singleFile;
    try {
        startScanJob(services, std::move(request), ticket);
    } catch (...) {
        if (isDir) engine.stopDirectoryScan();
        throw;
    }
    return true;
}

}  // namespace quillvarden

#include "server/scan_runner.h"

#include <set>
#include <string>
#include <thread>
#include <utility>

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "platform/console.h"
#include "platform/heap_memory.h"
#include "records/wall_clock.h"
#include "ruleengine/yara/string_matches.h"

namespace quillvarden {
namespace {

// What one scan met, counted once for its end, its row in the history and the command
// line's summary.
struct ScanTally {
    std::int64_t files = 0;        // met and not left alone: looked at, whatever they turned out to be
    std::int64_t bytes = 0;        // read
    std::int64_t trusted = 0;      // left alone as trusted
    std::int64_t ownFiles = 0;     // left alone as the program's own
    std::int64_t notLookedAt = 0;  // files and folders not looked at whole
    std::int64_t threats = 0;

    // A folder the walk could not list hides files: it is not looked at, but is no file.
    void count(const FileOutcome& outcome, bool folder) {
        bytes += static_cast<std::int64_t>(outcome.bytesRead);
        threats += static_cast<std::int64_t>(outcome.records.size());
        if (outcome.notLookedAtWhole()) ++notLookedAt;
        if (folder) return;
        if (outcome.status != ScanStatus::Skipped) {
            ++files;
            return;
        }
        switch (outcome.skipped) {
            case SkipReason::Trusted: ++trusted; break;
            case SkipReason::OwnFile: ++ownFiles; break;
            case SkipReason::NotScannable: ++files; break;  // looked at by its name and first bytes
            default: break;
        }
    }
};

class OneScan {
public:
    OneScan(DetectionEngine& engine, const EventBus& bus, std::int64_t scanId)
        : engine_(engine), bus_(bus), scanId_(scanId) {}

    // False when it was stopped.
    bool directories(const ScanTargets& targets, std::uint64_t ticket) {
        // The engine tells of folders it could not list during its walk, before the first progress.
        bool walking = true;
        return engine_.runDirectoryScan(
            ticket, targets, [&](const ThreatInfo& record) { detected(record); },
            [&](const ScanProgress& progress) {
                walking = false;
                bus_.publish(ScanProgressed{scanId_, progress, true});
            },
            [&](const std::string& path, const FileOutcome& outcome) { finished(path, outcome, walking); });
    }

    // One file named by itself, reported in steps of its own.
    void file(const std::string& path) {
        bus_.publish(ScanProgressed{scanId_, ScanProgress{1, 0, 0, true, path}, false});
        const FileOutcome outcome = engine_.scanGuarded(ContentSource::file(path));
        for (const ThreatInfo& record : outcome.records) detected(record);
        finished(path, outcome, false);
        const std::int64_t notRead = outcome.notLookedAtWhole() ? 1 : 0;
        bus_.publish(ScanProgressed{
            scanId_, ScanProgress{1, 1, static_cast<std::int64_t>(outcome.records.size()), false, "", notRead}, false});
    }

    const ScanTally& tally() const { return tally_; }

private:
    void detected(const ThreatInfo& record) { bus_.publish(ThreatDetected{record, FindingSource::Scan, scanId_}); }

    // Its records went out already; its counts join the tally here.
    void finished(const std::string& path, const FileOutcome& outcome, bool folder) {
        tally_.count(outcome, folder);
        if (outcome.notLookedAtWhole()) bus_.publish(FileNotLookedAt{scanId_, path, outcome.status, outcome.shortfall});
        for (const CappedMatches& capped : outcome.capped) {
            // A string that matches everywhere in one file does so in many: told once.
            if (!cappedTold_.insert({capped.rule, capped.string}).second) continue;
            bus_.publish(MatchesCapped{scanId_, capped, yara::kMaxMatchesPerString});
        }
    }

    DetectionEngine& engine_;
    const EventBus& bus_;
    const std::int64_t scanId_;
    ScanTally tally_;
    std::set<std::pair<std::string, std::string>> cappedTold_;  // (rule, string)
};

}  // namespace

ScanRunner::ScanRunner(DetectionEngine& engine, const EventBus& bus, std::function<std::int64_t()> newScanId)
    : engine_(engine), bus_(bus), newScanId_(std::move(newScanId)) {}

ScanStarted ScanRunner::announce(const ScanRequest& request) {
    ScanStarted started{newScanId_ ? newScanId_() : 0, request.kind, request.targets.roots, request.plainPath, nowMs()};
    bus_.publish(started);
    return started;
}

ScanRecord ScanRunner::run(const ScanRequest& request) {
    const ScanTicket ticket = request.singleFile ? 0 : engine_.tryBeginDirectoryScan();
    const ScanStarted started = announce(request);
    return perform(request, ticket, started.scanId, started.atMs);
}

bool ScanRunner::launch(ScanRequest request) {
    // Claimed here, not in the worker: two requests in quick succession must not both
    // start a directory scan.
    ScanTicket ticket = 0;
    if (!request.singleFile) {
        ticket = engine_.tryBeginDirectoryScan();
        if (ticket == 0) return false;
    }
    const ScanStarted started = announce(request);
    // Counted before its thread starts: a wait for the jobs (at shutdown) that begins
    // right after the request must not find none while this one is still to come.
    jobs_.add();
    try {
        std::thread([this, owner = owner_.lock(), request = std::move(request), ticket, scanId = started.scanId,
                     startedAtMs = started.atMs] {
            // Ends the count last: what the job allocated is gone by then.
            ScanJobs::Token token(jobs_, ScanJobs::counted);
            perform(request, ticket, scanId, startedAtMs);
        }).detach();
    } catch (...) {
        ScanJobs::Token uncount(jobs_, ScanJobs::counted);
        if (ticket != 0) engine_.stopDirectoryScan();
        throw;
    }
    return true;
}

// Nothing may escape a scan; the page still learns that it ended, and how.
ScanRecord ScanRunner::perform(const ScanRequest& request, ScanTicket ticket, std::int64_t scanId,
                               std::int64_t startedAtMs) {
    ScanRecord row;
    row.id = scanId;
    row.kind = request.kind;
    row.targets = request.targets.roots;
    row.startedAtMs = startedAtMs;
    row.outcome = kScanCompleted;
    OneScan scan(engine_, bus_, scanId);
    try {
        if (request.singleFile) {
            scan.file(request.targets.roots.front());
        } else if (ticket == 0 || !scan.directories(request.targets, ticket)) {
            row.outcome = ticket == 0 ? kScanFailed : kScanStopped;
        }
    } catch (...) {
        row.outcome = kScanFailed;
        platform::writeErrLine("[羽岚 Quillvarden] 扫描任务异常结束：" +
                               (row.targets.empty() ? std::string() : row.targets.front()));
    }
    const ScanTally& tally = scan.tally();
    row.endedAtMs = nowMs();
    row.files = tally.files;
    row.bytes = tally.bytes;
    row.unreadable = tally.notLookedAt;
    row.trusted = tally.trusted;
    row.threats = tally.threats;
    bus_.publish(ScanFinished{row, tally.ownFiles});
    // A scan's buffers and records were spread over its threads' heaps: what
    // they no longer use goes back to the system rather than staying with us.
    platform::releaseUnusedHeapMemory();
    return row;
}

}  // namespace quillvarden

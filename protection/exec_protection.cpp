/*
 * Decides whether a newly started program may keep running and ends it when its image holds a
 * threat. The handler skips events while the exec switch is off, its own executable and
 * untouchable processes. It then asks judge, which answers from ImageVerdictCache when the file
 * and the engine's verdict generation are unchanged, and otherwise checks the signature and scans.
 * A non-empty verdict leads to termination, one ThreatDetected per threat, a single ProgramBlocked
 * and a balloon. The cache's mutex keeps concurrent lookups and stores from overlapping.
 */
#include "protection/exec_protection.h"

#include "engine/detection_engine.h"
#include "events/event_bus.h"
#include "platform/ascii_text.h"
#include "protection/host_hooks.h"
#include "protection/process_termination.h"
#include "protection/protection_switches.h"
#include "records/wall_clock.h"

namespace quillvarden {

// Starts from the volume's hash, then for index, size, modification time and trust generation
// multiplies the running value by a fixed constant and XORs in that part's hash, so equal fields
// in another order give a different hash.
std::size_t ImageVerdictCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<std::uint64_t>()(key.identity.volume);
    for (const std::uint64_t part : {key.identity.index, key.identity.size,
                                     static_cast<std::uint64_t>(key.identity.modifiedNs), key.trustGeneration}) {
        hash = hash * 1099511628211ull ^ std::hash<std::uint64_t>()(part);
    }
    return hash;
}

// The generation is part of the key, so a verdict stored before the trust list changed is never
// found again; the caller gets a copy, not the stored entry.
std::optional<ImageVerdictCache::Verdict> ImageVerdictCache::find(const platform::FileIdentity& identity,
                                                                  std::uint64_t trustGeneration) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find({identity, trustGeneration});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

// When 4096 entries are already held, every entry is dropped before the new one goes in; storing
// under an existing key overwrites it.
void ImageVerdictCache::store(const platform::FileIdentity& identity, std::uint64_t trustGeneration,
                              Verdict verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A bound, not a policy: a machine that runs this many distinct programs simply
    // starts over.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[{identity, trustGeneration}] = std::move(verdict);
}

std::size_t ImageVerdictCache::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

// The text names the path, only the first threat's rule and description, and whether termination
// succeeded.
std::string execBlockedBalloonText(const ProcessEvent& event, const ThreatInfo& first, bool terminated) {
    return "检测到可疑程序正在运行，已实时拦截：\n" + event.path + "\n\n" + "检出威胁：" + first.ruleName + "\n" +
           first.description + "\n\n" + "处置结果：" + (terminated ? "已终结该进程" : "终结未成功（可能需要管理员权限）");
}

ExecProtectionHandler::ExecProtectionHandler(DetectionEngine& engine, const EventBus& bus,
                                             const ProtectionSwitches& switches, const HostHooks& hooks,
                                             std::string ownExecutable, platform::ProcessId ownPid)
    : engine_(engine),
      bus_(bus),
      switches_(switches),
      hooks_(hooks),
      ownExecutableLower_(toLowerAscii(ownExecutable)),
      ownPid_(ownPid) {}

// Without a file identity the cache is neither read nor written, so such a file is judged anew at
// each start.
std::vector<ThreatInfo> ExecProtectionHandler::judge(const std::string& path) {
    const auto identity = platform::fileIdentity(path);
    const std::uint64_t generation = engine_.verdictGeneration();
    if (identity) {
        // Moving out of the returned copy leaves the cached entry intact.
        if (auto cached = cache_.find(*identity, generation)) return std::move(cached->threats);
    }
    ImageVerdictCache::Verdict verdict;
    bool judged = true;
    // Validly signed programs are never scanned here.
    if (engine_.signingVerdict(path).status != SignatureStatus::Trusted) {
        FileOutcome outcome = engine_.scanGuarded(ContentSource::file(path));
        verdict.threats = std::move(outcome.records);
        // A program that could not be read (held by its installer a moment) was not
        // judged clean: the next start of it is looked at again.
        judged = outcome.status != ScanStatus::Unreadable && outcome.status != ScanStatus::Failed;
    }
    // Unreadable or failed scans are not stored, which makes the next start scan again.
    if (identity && judged) cache_.store(*identity, generation, verdict);
    return verdict.threats;
}

void ExecProtectionHandler::operator()(const ProcessEvent& event) {
    if (!switches_.execProtection.load() || event.path.empty()) return;
    // Both sides are lower-cased, so a path that differs from this program's only in ASCII case is
    // still skipped.
    if (!ownExecutableLower_.empty() && toLowerAscii(event.path) == ownExecutableLower_) return;
    // Never this program, its own helpers, or what the system cannot do without.
    if (isUntouchableProcess({event.pid, event.parentPid, event.fileName}, ownPid_)) return;

    std::vector<ThreatInfo> threats = judge(event.path);
    if (threats.empty()) return;

    bool terminated = false;
    // The hold the process monitor took before reading the path refers to the process that was
    // scanned; without one, a new hold is opened on the pid.
    if (event.hold) {
        terminated = event.hold->terminate();
    } else {
        platform::ProcessHold hold(event.pid);
        terminated = hold.terminate();
    }
    const std::int64_t now = nowMs();
    for (ThreatInfo& threat : threats) threat.detectedAtMs = now;  // a verdict from the cache is about this start
    // Copied before the loop below moves the threats away, since ProgramBlocked and the balloon
    // still need its rule and description.
    const ThreatInfo first = threats.front();
    for (ThreatInfo& threat : threats) bus_.publish(ThreatDetected{std::move(threat), FindingSource::ExecProtection, 0});
    ProgramBlocked blocked;
    blocked.pid = event.pid;
    blocked.path = event.path;
    blocked.fileName = event.fileName;
    blocked.timestampMs = event.timestampMs;
    blocked.ruleName = first.ruleName;
    blocked.description = first.description;
    blocked.terminated = terminated;
    bus_.publish(blocked);
    hooks_.showBalloon(kExecBlockedBalloonTitle, execBlockedBalloonText(event, first, terminated));
}

}  // namespace quillvarden

/*
 * Turns program events into JSON documents shaped after the Elastic Common Schema for the event
 * log. Each builder starts from base, which sets @timestamp, the event fields and message. It then
 * adds file, registry, process, rule or threat fields and a quillvarden object of its own, and
 * returns an Event holding the document, a severity and the action name. stamp adds the per-run
 * fields (event id, module, host, observer, ECS version) afterwards. thisMachine supplies the
 * Origin that stamp reads, and newRunId makes a random hex identifier.
 */
#include "server/event_log/ecs_event.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "chain/tactic_rules.h"
#include "platform/hex_text.h"
#include "platform/host_identity.h"
#include "platform/process_paths.h"
#include "platform/secure_random.h"
#include "protection/autostart_alert.h"
#include "records/json_text.h"
#include "records/wall_clock.h"

#ifndef QV_VERSION
// Used only when the build does not define QV_VERSION; it reaches observer.version through
// thisMachine.
#define QV_VERSION "0.0.0"
#endif

namespace quillvarden::ecs {
namespace {

using nlohmann::json;

// Written into every stamped document as ecs.version.
constexpr const char* kEcsVersion = "8.11.0";

// Maps a boolean result onto event.outcome; builders with a third state pass unknown directly.
const char* outcomeOf(bool succeeded) { return succeeded ? "success" : "failure"; }

// The base every document shares; fields with no value are left out, not sent empty.
json base(std::int64_t atMs, const char* kind, std::vector<const char*> categories, std::vector<const char*> types,
          const std::string& action, const char* outcome, const std::string& message) {
    // event.created is the time the document is built, while @timestamp is atMs, the time of the
    // event itself; the two differ when a record is logged late.
    json document = {{"@timestamp", isoTimestamp(atMs)},
                     {"event",
                      {{"kind", kind},
                       {"category", categories},
                       {"type", types},
                       {"action", action},
                       {"outcome", outcome},
                       {"created", isoTimestamp(nowMs())}}},
                     {"message", message}};
    return document;
}

// file.name is set only when fileNameOf finds a non-empty name in the path.
json fileOf(const std::string& path) {
    json file = {{"path", path}};
    const std::string name = platform::fileNameOf(path);
    if (!name.empty()) file["name"] = name;
    return file;
}

// High becomes Error, Medium becomes Warning, Critical stays Critical, and every other engine
// severity becomes Notice.
Severity severityOf(quillvarden::Severity severity) {
    switch (severity) {
        case quillvarden::Severity::Critical: return Severity::Critical;
        case quillvarden::Severity::High: return Severity::Error;
        case quillvarden::Severity::Medium: return Severity::Warning;
        default: return Severity::Notice;
    }
}

// The tactics and techniques the chain scoring gives this one event, each once.
json threatOf(const std::vector<TacticHit>& hits) {
    // The three arrays are filled in step, so tacticNames[i] belongs to tacticIds[i].
    json tacticNames = json::array(), tacticIds = json::array(), techniques = json::array();
    for (const TacticHit& hit : hits) {
        const TacticName* tactic = tacticNamed(hit.tactic);
        // A hit whose tactic tacticNamed does not know adds no tactic, but its technique is still
        // kept. Duplicates are found by linear search: two hits on one tactic with techniques A
        // and B give one tactic and two techniques.
        if (tactic != nullptr && std::find(tacticIds.begin(), tacticIds.end(), tactic->id) == tacticIds.end()) {
            tacticNames.push_back(tactic->english);
            tacticIds.push_back(tactic->id);
        }
        if (!hit.technique.empty() &&
            std::find(techniques.begin(), techniques.end(), hit.technique) == techniques.end()) {
            techniques.push_back(hit.technique);
        }
    }
    // framework is always present; tactic and technique appear only when something was found.
    json threat = {{"framework", "MITRE ATT&CK"}};
    if (!tacticIds.empty()) threat["tactic"] = {{"id", tacticIds}, {"name", tacticNames}};
    if (!techniques.empty()) threat["technique"] = {{"id", techniques}};
    return threat;
}

}  // namespace

Origin thisMachine() {
    return {platform::hostName(), platform::osType(), QV_VERSION};
}

// Eight bytes become sixteen lowercase hex characters.
std::string newRunId() {
    unsigned char bytes[8] = {};
    // If the secure random source fails, the bytes are the current milliseconds, lowest byte
    // first, so the id is still filled though no longer random.
    if (!platform::fillSecureRandom(bytes, sizeof bytes)) {
        const std::int64_t now = nowMs();
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    }
    return toLowerHex(std::vector<unsigned char>(bytes, bytes + sizeof bytes));
}

// Formats milliseconds since the Unix epoch as UTC ISO 8601 with milliseconds; for example, 1500
// gives 1970-01-01T00:00:01.500Z.
std::string isoTimestamp(std::int64_t atMs) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(atMs)};
    // floor rather than truncation keeps the time of day non-negative for instants before the
    // epoch, so -1 gives 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{at - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

Event detection(const ThreatInfo& record, std::string_view source, std::int64_t scanId) {
    // A match inside a container is shown as the container path, a » separator and the member
    // path.
    const std::string shown = record.memberPath.empty() ? record.filePath : record.filePath + " » " + record.memberPath;
    // A record with no detection time (0) is dated now.
    json document = base(record.detectedAtMs != 0 ? record.detectedAtMs : nowMs(), "alert", {"malware", "file"},
                         {"info"}, "threat-detected", "success",
                         "发现威胁：" + shown + "：" + record.ruleName + "（" + severityLabelCn(record.severity) + "）" +
                             record.description);
    // path and name come from filePath even for a member, whose own path goes into
    // quillvarden.member_path instead.
    json file = fileOf(record.filePath);
    // What matched: a container's member has its own size and digest.
    file["size"] = record.fileSize;
    if (!record.sha256.empty()) file["hash"] = {{"sha256", record.sha256}};
    document["file"] = std::move(file);
    document["rule"] = {{"name", record.ruleName}, {"description", record.description},
                        {"category", threatTypeLabel(record.type)}};
    // event.severity is the engine enum's integer value, kept apart from the mapped severity
    // returned in the Event.
    document["event"]["severity"] = static_cast<int>(record.severity);
    json own = {{"source", source}, {"severity", severityLabel(record.severity)}};
    if (!record.memberPath.empty()) own["member_path"] = record.memberPath;
    if (!record.signatureStatus.empty()) own["signature_status"] = record.signatureStatus;
    // A scan id of 0 means there is no scan, and it is left out.
    if (scanId != 0) own["scan"] = {{"id", scanId}};
    document["quillvarden"] = std::move(own);
    return {std::move(document), severityOf(record.severity), "threat-detected"};
}

Event fileAction(std::string_view kind, const std::string& path, bool succeeded, std::int64_t atMs) {
    // Quarantine is the default, so any kind other than delete, restore or purge is logged as a
    // quarantine.
    const char* action = "file-quarantined";
    const char* type = "deletion";
    const char* words = "隔离";
    if (kind == "delete") {
        action = "file-deleted";
        words = "删除";
    } else if (kind == "restore") {
        action = "file-restored";
        type = "creation";
        words = "恢复";
    } else if (kind == "purge") {
        action = "quarantine-purged";
        words = "彻底删除隔离文件";
    }
    json document = base(atMs, "event", {"file"}, {type}, action, outcomeOf(succeeded),
                         std::string(words) + (succeeded ? "成功：" : "失败：") + path);
    document["file"] = fileOf(path);
    return {std::move(document), succeeded ? Severity::Notice : Severity::Warning, action};
}

Event scanStarted(std::int64_t scanId, const std::string& kind, const std::vector<std::string>& targets,
                  std::int64_t atMs) {
    std::string shown;
    // Targets are joined with the ideographic comma, with none before the first; targets a and b
    // give a、b.
    for (const std::string& target : targets) shown += (shown.empty() ? "" : "、") + target;
    // ECS knows a malware event only as "info"; the action says what it was.
    json document = base(atMs, "event", {"malware"}, {"info"}, "scan-started", "unknown", "开始扫描：" + shown);
    document["quillvarden"] = {{"scan", {{"kind", kind}, {"targets", targets}}}};
    if (scanId != 0) document["quillvarden"]["scan"]["id"] = scanId;
    return {std::move(document), Severity::Info, "scan-started"};
}

Event scanEnded(const ScanRecord& scan) {
    const bool completed = scan.outcome == kScanCompleted;
    const bool failed = scan.outcome == kScanFailed;
    // The message names the end state: completed, failed, or any other outcome shown as stopped.
    std::string message = std::string(completed ? "扫描完成" : failed ? "扫描失败" : "扫描已停止") + "：文件 " +
                          std::to_string(scan.files) + " 个，威胁 " + std::to_string(scan.threats) + " 个";
    if (scan.unreadable > 0) message += "，未能完整检查 " + std::to_string(scan.unreadable) + " 个";
    json document = base(scan.endedAtMs != 0 ? scan.endedAtMs : nowMs(), "event", {"malware"}, {"info"},
                         "scan-ended", completed ? "success" : failed ? "failure" : "unknown", message);
    // Milliseconds times 1,000,000 give ECS nanoseconds, so a scan from 1000 to 3500 ms gets
    // 2,500,000,000.
    document["event"]["duration"] = (scan.endedAtMs - scan.startedAtMs) * 1'000'000;  // nanoseconds
    document["event"]["start"] = isoTimestamp(scan.startedAtMs);
    document["quillvarden"] = {{"scan",
                                {{"kind", scan.kind},
                                 {"targets", scan.targets},
                                 {"outcome", scan.outcome},
                                 {"files", scan.files},
                                 {"bytes", scan.bytes},
                                 {"threats", scan.threats},
                                 {"trusted", scan.trusted},
                                 {"unreadable", scan.unreadable}}}};
    if (scan.id != 0) document["quillvarden"]["scan"]["id"] = scan.id;  // the command line's scans have none
    // Threats take precedence over failure. A failed scan that found 2 threats is Warning, a
    // failed scan with none is Error, and all others are Info.
    const Severity severity = scan.threats > 0 ? Severity::Warning : failed ? Severity::Error : Severity::Info;
    return {std::move(document), severity, "scan-ended"};
}

Event autostartAlert(const json& alert) {
    // blocked decides the action, the event types (deletion is added), the outcome and, together
    // with level, the severity.
    const bool blocked = flagAt(alert, "blocked");
    const std::string action = blocked ? "autostart-blocked" : "autostart-alert";
    RegistryEvent entry;
    entry.hive = stringAt(alert, "hive");
    entry.keyPath = stringAt(alert, "keyPath");
    entry.valueName = stringAt(alert, "valueName");
    entry.command = stringAt(alert, "command");
    entry.timestampMs = integerAt(alert, "timestampMs", nowMs());
    // levelCn is used only in the message text; the severity below reads level.
    const std::string level = stringAt(alert, "levelCn");
    json document = base(entry.timestampMs, "alert", {"configuration", "malware"},
                         blocked ? std::vector<const char*>{"change", "deletion"} : std::vector<const char*>{"change"},
                         action, blocked ? "success" : "unknown",
                         std::string(blocked ? "已拦截自启动项" : "发现新的自启动项") + "（" + level + "）：" +
                             entry.valueName + " = " + entry.command);
    // A folder path is an XDG autostart file; anything else a registry value.
    if (!entry.keyPath.empty() && entry.keyPath.front() == '/') {
        document["file"] = fileOf(entry.keyPath + "/" + entry.valueName);
    } else {
        // The registry path joins hive, key and value with backslashes, so hive H, key K and value
        // V give H\K\V.
        document["registry"] = {{"hive", entry.hive},
                                {"key", entry.keyPath},
                                {"value", entry.valueName},
                                {"path", entry.hive + "\\" + entry.keyPath + "\\" + entry.valueName},
                                {"data", {{"strings", {entry.command}}}}};
    }
    const std::string program = stringAt(alert, "exePath");
    if (!program.empty()) document["process"] = {{"executable", program}, {"name", platform::fileNameOf(program)}};
    // The alert is rebuilt as a RegistryEvent, so the same chain rules that score events supply
    // its tactics and techniques.
    document["threat"] = threatOf(evaluateEvent(securityEventFor(entry)));
    // A missing riskScore is logged as 0.
    document["event"]["risk_score"] = integerAt(alert, "riskScore", 0);
    document["rule"] = {{"name", "autostart-entry"}, {"description", stringAt(alert, "aiSummary")}};
    document["quillvarden"] = {{"autostart",
                                {{"level", stringAt(alert, "level")},
                                 {"auto_block", flagAt(alert, "autoBlock")},
                                 {"revoked", flagAt(alert, "autostartRevoked")},
                                 {"processes_ended", flagAt(alert, "procKilled")}}}};
    const std::string levelName = stringAt(alert, "level");
    // A blocked alert is Error whatever its level; otherwise High gives Error, Medium gives
    // Warning and anything else gives Notice.
    const Severity severity = blocked || levelName == "High" ? Severity::Error
                              : levelName == "Medium"        ? Severity::Warning
                                                             : Severity::Notice;
    return {std::move(document), severity, action};
}

Event execBlocked(const json& blocked) {
    const bool terminated = flagAt(blocked, "terminated");
    const std::string path = stringAt(blocked, "path");
    const std::string rule = stringAt(blocked, "ruleName");
    const std::string description = stringAt(blocked, "description");
    json document = base(integerAt(blocked, "timestampMs", nowMs()), "alert", {"process", "malware"}, {"end"},
                         "process-blocked", outcomeOf(terminated),
                         std::string(terminated ? "已阻止程序运行：" : "未能结束程序：") + path + "：" + rule + " " +
                             description);
    document["process"] = {{"pid", integerAt(blocked, "pid", 0)},
                           {"executable", path},
                           {"name", stringAt(blocked, "fileName")}};
    document["file"] = fileOf(path);
    document["rule"] = {{"name", rule}, {"description", description}};
    // A program that could not be ended is logged at Critical, and one that was ended at Error.
    return {std::move(document), terminated ? Severity::Error : Severity::Critical, "process-blocked"};
}

Event switchChanged(std::string_view name, bool on, const std::string& path, std::int64_t atMs) {
    static constexpr std::pair<std::string_view, const char*> kNames[] = {
        {"autostart_protection", "自启动防护"}, {"exec_protection", "执行防护"},
        {"auto_block", "自动拦截"},             {"directory_monitor", "目录监控"},
        {"event_log", "事件日志"},
    };
    // An unknown setting name falls back to the generic label; the lookup is a linear scan over
    // the five entries.
    const char* shown = "防护";
    for (const auto& [key, words] : kNames) {
        if (key == name) shown = words;
    }
    const std::string action = std::string(on ? "protection-enabled" : "protection-disabled");
    json document = base(atMs, "event", {"configuration"}, {"change"}, action, "success",
                         std::string(shown) + (on ? "已开启" : "已关闭") + (path.empty() ? "" : "：" + path));
    // quillvarden.setting keeps the raw name passed in, not the shown label.
    document["quillvarden"] = {{"setting", {{"name", name}, {"enabled", on}}}};
    if (!path.empty()) document["file"] = fileOf(path);
    return {std::move(document), on ? Severity::Info : Severity::Notice, action};
}

Event trustChanged(bool added, const std::string& path, bool succeeded, std::int64_t atMs) {
    const std::string action = added ? "trust-added" : "trust-removed";
    json document = base(atMs, "event", {"configuration"}, {"change"}, action, outcomeOf(succeeded),
                         std::string(added ? "加入信任目录" : "移出信任目录") + (succeeded ? "：" : "失败：") + path);
    // Only path is set here, unlike fileOf, so no file.name is added.
    document["file"] = {{"path", path}};
    // Adding trust is logged one step higher, at Notice, than removing it, at Info.
    return {std::move(document), added ? Severity::Notice : Severity::Info, action};
}

Event librariesReloaded(const json& counts, std::int64_t atMs) {
    // Any failed file makes the outcome failure and the severity Warning.
    const std::int64_t failed = integerAt(counts, "failedFiles", 0);
    json document = base(atMs, "event", {"configuration"}, {"change"}, "libraries-reloaded",
                         failed > 0 ? "failure" : "success",
                         "检测库已重新加载：规则 " + std::to_string(integerAt(counts, "rules", 0)) + " 条，哈希 " +
                             std::to_string(integerAt(counts, "hashes", 0)) + " 条" +
                             (failed > 0 ? "，" + std::to_string(failed) + " 个文件未能加载" : ""));
    // The counts object is embedded as given.
    document["quillvarden"] = {{"libraries", counts}};
    return {std::move(document), failed > 0 ? Severity::Warning : Severity::Info, "libraries-reloaded"};
}

// lost is the number of events the log could not write, and it appears both in the message and in
// quillvarden.dropped_events.
Event eventsDropped(std::uint64_t lost, std::int64_t atMs) {
    json document = base(atMs, "event", {"configuration"}, {"info"}, "events-dropped", "failure",
                         "事件日志曾无法写入，丢弃事件 " + std::to_string(lost) + " 条");
    document["quillvarden"] = {{"dropped_events", lost}};
    return {std::move(document), Severity::Warning, "events-dropped"};
}

// Runs after a builder and adds the fields that depend on the run and the machine rather than on
// the event; it overwrites any event.id and event.module already present.
void stamp(json& document, const Origin& origin, const std::string& eventId) {
    document["event"]["id"] = eventId;
    document["event"]["module"] = "quillvarden";
    json host = {{"os", {{"type", origin.osType}}}};
    // An empty host name leaves out host.name and host.hostname, which otherwise carry the same
    // value.
    if (!origin.hostName.empty()) {
        host["name"] = origin.hostName;
        host["hostname"] = origin.hostName;
    }
    document["host"] = std::move(host);
    document["observer"] = {{"vendor", "Quillvarden"},
                            {"product", "Quillvarden Antivirus"},
                            {"version", origin.version},
                            {"type", "antivirus"}};
    document["ecs"] = {{"version", kEcsVersion}};
}

}  // namespace quillvarden::ecs

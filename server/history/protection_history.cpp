/*
 * Records what the protections send as an event name plus JSON text. Only three names are kept:
 * "threat" becomes a detection tied to no scan, and the parsed record is returned.
 * "protection_alert" and "exec_blocked" become event rows built like those in history_feed.cpp,
 * but their fields are read from the raw JSON. Any other name, or text that is not a JSON object,
 * records nothing and returns nullopt.
 */
#include "server/history/protection_history.h"

#include "server/records/json_text.h"
#include "server/records/wall_clock.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// nowMs() is the default handed to integerAt, so a timestamp the JSON does not give as an integer
// becomes the time of recording.
std::int64_t timeAt(const json& data, const char* key) { return integerAt(data, key, nowMs()); }

// Keeps the named members that are there.
json pick(const json& data, std::initializer_list<const char*> keys) {
    json picked = json::object();
    for (const char* key : keys) {
        if (const auto it = data.find(key); it != data.end()) picked[key] = *it;
    }
    return picked;
}

}  // namespace

std::optional<ThreatInfo> recordProtectionEvent(History& history, const std::string& event, const std::string& data) {
    // Filters on the name before parsing, so events that are not kept never cost a parse.
    if (event != "threat" && event != "protection_alert" && event != "exec_blocked") return std::nullopt;
    const auto parsed = parseJsonBody(data);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (event == "threat") {
        ThreatInfo record = ThreatInfo::fromJson(*parsed);
        // Scan id 0 ties the detection to no scan, and "protection" is its source.
        history.detection(record, 0, "protection");
        return record;
    }
    if (event == "protection_alert") {
        // The entry's program when it names one, else the value itself.
        std::string path = stringAt(*parsed, "target");
        if (path.empty()) path = stringAt(*parsed, "keyPath") + "\\" + stringAt(*parsed, "valueName");
        // Here blocked is a plain flag in the JSON, where history_feed.cpp asks the outcome
        // object.
        const bool blocked = flagAt(*parsed, "blocked");
        history.event(blocked ? "autostart_block" : "autostart_alert", path, blocked ? "blocked" : "alerted",
                      dumpCompact(pick(*parsed, {"hive", "keyPath", "valueName", "command", "riskScore", "level",
                                                 "levelCn", "aiSummary", "autostartRevoked", "procKilled"})),
                      timeAt(*parsed, "timestampMs"));
    } else {
        history.event("exec_blocked", stringAt(*parsed, "path"), flagAt(*parsed, "terminated") ? "terminated" : "failed",
                      dumpCompact(pick(*parsed, {"pid", "fileName", "ruleName", "description"})),
                      timeAt(*parsed, "timestampMs"));
    }
    // Only a threat gives a record back; alerts and blocks are recorded and return nothing.
    return std::nullopt;
}

}  // namespace quillvarden

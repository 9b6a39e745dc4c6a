/*
 * Converts threat records to and from JSON and maps the type and severity enums to English and
 * Chinese labels. toJson writes both labels side by side, but fromJson reads back only the English
 * ones, matching them against threatTypeLabel and severityLabel, so those functions keep both
 * directions in step. Reading is lenient: a member is copied only when its JSON type fits the
 * field.
 */
#include "records/threat_info.h"

#include <type_traits>

namespace quillvarden {

const char* threatTypeLabel(ThreatType type) {
    switch (type) {
        case ThreatType::HashMatch: return "HashMatch";
        case ThreatType::YaraRule: return "YaraRule";
        case ThreatType::Heuristic: return "Heuristic";
        case ThreatType::Eicar: return "Eicar";
        // This arm catches Suspicious and any value outside the enum, such as one cast from a
        // stored integer, so a label is always returned.
        default: return "Suspicious";
    }
}

const char* threatTypeLabelCn(ThreatType type) {
    switch (type) {
        case ThreatType::HashMatch: return "哈希黑名单命中";
        case ThreatType::YaraRule: return "规则特征命中";
        case ThreatType::Heuristic: return "PE 启发式检测";
        case ThreatType::Eicar: return "EICAR 测试文件";
        default: return "综合可疑";
    }
}

const char* severityLabel(Severity severity) {
    switch (severity) {
        case Severity::Low: return "Low";
        case Severity::High: return "High";
        case Severity::Critical: return "Critical";
        default: return "Medium";
    }
}

const char* severityLabelCn(Severity severity) {
    switch (severity) {
        case Severity::Low: return "低危";
        case Severity::High: return "高危";
        case Severity::Critical: return "严重";
        default: return "中危";
    }
}

nlohmann::json ThreatInfo::toJson() const {
    return nlohmann::json{
        {"aiStory", aiStory},
        {"aiSuggestions", aiSuggestions},
        {"aiSummary", aiSummary},
        {"deleted", deleted},
        {"description", description},
        {"detectedAtMs", detectedAtMs},
        {"fileName", fileName},
        {"filePath", filePath},
        {"fileSize", fileSize},
        {"gone", gone},
        {"memberPath", memberPath},
        {"quarantined", quarantined},
        {"ruleName", ruleName},
        {"severity", severityLabel(severity)},
        {"severityCn", severityLabelCn(severity)},
        {"sha256", sha256},
        {"signatureStatus", signatureStatus},
        {"signerName", signerName},
        {"storyBy", storyBy},
        {"type", threatTypeLabel(type)},
        {"typeCn", threatTypeLabelCn(type)},
    };
}

namespace {

// Assigns only when the key exists and holds the JSON type the field expects; otherwise the field
// keeps what it had, so a record built from partial JSON keeps its defaults.
template <typename T>
void take(const nlohmann::json& json, const char* key, T& into) {
    const auto it = json.find(key);
    if (it == json.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) into = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) into = it->get<std::string>();
    } else {
        // Any other T is treated as an integer field, so a float like 12.5 or the string "12" is
        // ignored rather than truncated or parsed.
        if (it->is_number_integer()) into = it->get<T>();
    }
}

}  // namespace

ThreatInfo ThreatInfo::fromJson(const nlohmann::json& json) {
    ThreatInfo record;
    if (!json.is_object()) return record;
    take(json, "filePath", record.filePath);
    take(json, "fileName", record.fileName);
    take(json, "memberPath", record.memberPath);
    take(json, "fileSize", record.fileSize);
    take(json, "sha256", record.sha256);
    take(json, "ruleName", record.ruleName);
    take(json, "description", record.description);
    take(json, "detectedAtMs", record.detectedAtMs);
    take(json, "quarantined", record.quarantined);
    take(json, "deleted", record.deleted);
    take(json, "gone", record.gone);
    take(json, "signatureStatus", record.signatureStatus);
    take(json, "signerName", record.signerName);
    take(json, "aiSummary", record.aiSummary);
    take(json, "aiStory", record.aiStory);
    take(json, "storyBy", record.storyBy);
    std::string label;
    take(json, "type", label);
    // Suspicious is left out of the loop because it is the default, so "Suspicious", an unknown
    // label or a missing key all leave type as Suspicious.
    for (const ThreatType type : {ThreatType::HashMatch, ThreatType::YaraRule, ThreatType::Heuristic, ThreatType::Eicar}) {
        if (label == threatTypeLabel(type)) record.type = type;
    }
    label.clear();
    take(json, "severity", label);
    // Every severity is tried, Medium included, and an unknown label such as "Urgent" leaves the
    // default Medium.
    for (const Severity severity : {Severity::Low, Severity::Medium, Severity::High, Severity::Critical}) {
        if (label == severityLabel(severity)) record.severity = severity;
    }
    // Non-string items are dropped one by one, so ["a", 3, "b"] gives two suggestions; a value
    // that is not an array leaves the list empty.
    if (const auto it = json.find("aiSuggestions"); it != json.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_string()) record.aiSuggestions.push_back(item.get<std::string>());
        }
    }
    return record;
}

}  // namespace quillvarden

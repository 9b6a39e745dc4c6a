// One detection of one file, as it crosses every boundary of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillvarden {

enum class ThreatType : std::int32_t {
    HashMatch = 0,
    YaraRule = 1,
    Heuristic = 2,
    Eicar = 3,
    Suspicious = 4,
};

enum class Severity : std::int32_t {
    Low = 0,
    Medium = 1,
    High = 2,
    Critical = 3,
};

// Total: unknown values read as Suspicious / Medium.
const char* threatTypeLabel(ThreatType type);
const char* threatTypeLabelCn(ThreatType type);
const char* severityLabel(Severity severity);
const char* severityLabelCn(Severity severity);

struct ThreatInfo {
    std::string filePath;  // the file on disk
    std::string fileName;
    // Where inside that file it was found (a container's member, nested containers
    // joined by "/"); empty for the file itself. Size and digest are then the member's.
    std::string memberPath;
    std::uint64_t fileSize = 0;
    std::string sha256;
    ThreatType type = ThreatType::Suspicious;
    Severity severity = Severity::Medium;
    std::string ruleName;
    std::string description;
    std::int64_t detectedAtMs = 0;
    bool quarantined = false;
    bool deleted = false;
    // Waited for action when the program last ran, and the file is no longer there.
    bool gone = false;
    std::string signatureStatus;
    std::string signerName;
    std::string aiSummary;
    std::string aiStory;
    std::vector<std::string> aiSuggestions;
    // Who wrote the story: "model" for the local model, empty for the templates.
    std::string storyBy;

    nlohmann::json toJson() const;
    // The record back from its JSON form; keys that are missing or of another type
    // keep their defaults, so any object gives a record.
    static ThreatInfo fromJson(const nlohmann::json& json);

    bool operator==(const ThreatInfo&) const = default;
};

}  // namespace quillvarden

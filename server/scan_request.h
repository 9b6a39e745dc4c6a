// What a scan request asks for: a path as before, several paths, or a scan chosen by
// name (quick, full) whose folders the program knows.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/detection_engine.h"

namespace quillvarden {

inline constexpr const char* kQuickScan = "quick";
inline constexpr const char* kFullScan = "full";
inline constexpr const char* kCustomScan = "custom";

struct ScanRequest {
    std::string kind = kCustomScan;
    ScanTargets targets;
    // The request named one existing file by "path": scanned as a single file.
    bool singleFile = false;
    // Asked for with "path" alone: replies and events keep their first form.
    bool plainPath = false;
};

struct ScanRequestError {
    int status;
    std::string message;
};

// Where a quick scan looks: its folders, then the programs the autostart entries
// start (those that exist), without duplicates.
std::vector<std::string> quickScanTargets();
ScanTargets targetsOfKind(const std::string& kind);

// The request, or the reply that says what is wrong with it. Paths are checked to
// exist; a named scan is never refused for having nothing to look at.
std::variant<ScanRequest, ScanRequestError> readScanRequest(const nlohmann::json& body);

}  // namespace quillvarden

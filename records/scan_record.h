// One scan as it ended (or runs): what was asked for, how it went and what it counted.
// The history keeps it, the page and the event log are told of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillvarden {

// How a scan ended. A scan the program did not live to finish reads as interrupted.
inline constexpr const char* kScanRunning = "running";
inline constexpr const char* kScanCompleted = "completed";
inline constexpr const char* kScanStopped = "stopped";
inline constexpr const char* kScanFailed = "failed";
inline constexpr const char* kScanInterrupted = "interrupted";

struct ScanRecord {
    std::int64_t id = 0;
    std::string kind;                  // quick, full, custom
    std::vector<std::string> targets;  // what was asked for
    std::int64_t startedAtMs = 0;
    std::int64_t endedAtMs = 0;  // 0 while it runs
    std::string outcome = kScanRunning;
    std::int64_t files = 0;       // looked at
    std::int64_t bytes = 0;       // read
    std::int64_t unreadable = 0;  // not looked at whole
    std::int64_t trusted = 0;     // left alone as trusted
    std::int64_t threats = 0;

    nlohmann::json toJson() const;
};

}  // namespace quillvarden

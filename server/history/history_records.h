// What the history keeps, as the routes give it out.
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

struct HistoryScan {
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

// One thing that happened: a detection, an action on a file, a protection's event.
struct HistoryEvent {
    std::int64_t id = 0;
    std::int64_t atMs = 0;
    std::string kind;     // detection, quarantine, restore, delete, purge, trust_add, ...
    std::string path;     // the file, folder or autostart entry it concerns
    std::string outcome;  // ok, failed, or the event's own word
    std::string detail;   // compact JSON with the rest
    std::int64_t scanId = 0;

    nlohmann::json toJson() const;
};

}  // namespace quillvarden

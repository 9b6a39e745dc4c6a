// A scan that runs by itself, daily or weekly at a local time; one the program was
// not running for runs at the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillvarden {

struct ScanSchedule {
    std::int64_t id = 0;
    std::string kind = "quick";       // quick or full
    std::string frequency = "daily";  // daily or weekly
    int weekday = 0;                  // weekly: 0 Sunday … 6 Saturday
    int minuteOfDay = 0;              // local time, 0 … 1439
    std::int64_t createdAtMs = 0;
    std::int64_t lastRunMs = 0;

    nlohmann::json toJson(std::int64_t nowMs) const;
};

// The schedule from a request's body, or the message that says what is wrong.
std::optional<std::string> readSchedule(const nlohmann::json& body, ScanSchedule& schedule);

// The latest time at or before nowMs the schedule names, and the first one after it.
std::int64_t latestOccurrence(const ScanSchedule& schedule, std::int64_t nowMs);
std::int64_t nextOccurrence(const ScanSchedule& schedule, std::int64_t nowMs);

// Its latest time has come since it was made and since it last ran.
bool isDue(const ScanSchedule& schedule, std::int64_t nowMs);

}  // namespace quillvarden

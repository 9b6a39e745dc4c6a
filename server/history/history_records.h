// What the history keeps, as the routes give it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/scan_record.h"

namespace quillvarden {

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

// The state of a scan, as reported to the page.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quillvarden {

struct ScanProgress {
    std::int64_t totalFiles = 0;
    std::int64_t scannedFiles = 0;  // counting the file in progress
    std::int64_t threatsFound = 0;
    bool running = false;
    std::string currentFile;
    // Files (and folders) the scan could not read, or whose scan failed: not looked at.
    std::int64_t unreadableFiles = 0;

    nlohmann::json toJson() const;

    bool operator==(const ScanProgress&) const = default;
};

}  // namespace quillvarden

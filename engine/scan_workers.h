// Runs the files of a directory scan on a pool of threads while one thread, the
// caller's, hands each finished file's records on, one file at a time: so callbacks
// never run at once, and each file's records arrive together.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/content_source.h"

namespace quillvarden {

struct ScanWorkers {
    std::size_t fileCount = 0;
    unsigned threads = 1;
    // Asked before each file; false stops every worker before its next file.
    std::function<bool()> stillWanted;
    // The path of file i, and its scan (runs on a worker).
    std::function<std::string(std::size_t)> pathOf;
    std::function<FileOutcome(const std::string&)> scan;
    // On the calling thread, in the order files finish.
    std::function<void(const std::string& path, const FileOutcome& outcome)> finished;
};

// Returns when every started file is reported. Whatever finished throws is thrown
// here, after the workers have stopped.
void runScanWorkers(const ScanWorkers& plan);

}  // namespace quillvarden

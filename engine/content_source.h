// What one pass of the scan pipeline looks at, and what became of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/records/threat_info.h"

namespace quillvarden {

// Content analysis looks at no more than the first 2 MiB of a file.
inline constexpr std::size_t kMaxContentBytes = 2 * 1024 * 1024;

// The first min(size, 2 MiB) bytes; empty when the file cannot be opened or is empty.
std::vector<std::uint8_t> readFileHead(const std::string& path);

// A file on disk, or bytes that are no file of their own (an archive's member) shown
// under a path. The bytes must outlive the scan.
struct ContentSource {
    std::string path;
    const std::vector<std::uint8_t>* bytes = nullptr;  // null: the file at path

    static ContentSource file(std::string path) { return {std::move(path), nullptr}; }
    static ContentSource memory(std::string shownPath, const std::vector<std::uint8_t>& bytes) {
        return {std::move(shownPath), &bytes};
    }
    bool isFile() const { return bytes == nullptr; }
};

enum class ScanStatus {
    Scanned,     // looked at (an empty file too: there was nothing to find)
    Skipped,     // left out on purpose: see SkipReason
    Unreadable,  // could not be read (missing, denied, locked, a read that failed)
    Failed,      // the scan itself failed (caught, so that the others go on)
};

enum class SkipReason {
    None,
    NotScannable,  // neither a scannable extension nor an executable
    OwnFile,       // the program's own files and its web view's data
    Trusted,       // in a trusted directory
    NotAFile,      // a directory, pipe or device: nothing to read
};

// One file's result: its records (each made once, complete), its status, and the bytes
// read for it.
struct FileOutcome {
    ScanStatus status = ScanStatus::Skipped;
    SkipReason skipped = SkipReason::None;
    std::vector<ThreatInfo> records;
    std::uint64_t bytesRead = 0;

    static FileOutcome skip(SkipReason why) { return {ScanStatus::Skipped, why, {}, 0}; }
};

}  // namespace quillvarden

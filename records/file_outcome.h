// What became of one file in a scan: its records, whether it was looked at, and why
// not when it was not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/threat_info.h"

namespace quillvarden {

enum class ScanStatus {
    Scanned,     // looked at (an empty file too: there was nothing to find)
    Skipped,     // left out on purpose: see SkipReason
    Unreadable,  // could not be read (missing, denied, locked, a read that failed)
    Failed,      // the scan itself failed (caught, so that the others go on)
    Incomplete,  // looked at, but not all that a container holds: see Shortfall
};

enum class SkipReason {
    None,
    NotScannable,  // neither a scannable kind by name nor by its first bytes
    OwnFile,       // the program's own files and its web view's data
    Trusted,       // in a trusted directory
    NotAFile,      // a directory, pipe or device: nothing to read
};

// Why a container was not looked at whole; what was found in it stands.
enum class Shortfall {
    None,
    Encrypted,      // a member that cannot be read without its password
    Damaged,        // truncated or corrupt
    TooDeep,        // containers nested deeper than the walk goes
    TooManyMembers,
    TooLarge,       // more expanded bytes than a file may yield, or a member larger than is analysed
    TooSlow,        // the time one file may take ran out
    Stopped,        // the scan was stopped meanwhile
};

// A rule's string found more often in a file (or a member) than its matches are kept:
// the rule was judged on the first ones.
struct CappedMatches {
    std::string shownPath;  // the file's path, with the member's after it
    std::string rule;
    std::string string;  // its identifier, without the "$"
};

// One file's result: its records (each made once, complete), its status, and the bytes
// read for it.
struct FileOutcome {
    ScanStatus status = ScanStatus::Skipped;
    SkipReason skipped = SkipReason::None;
    std::vector<ThreatInfo> records;
    std::uint64_t bytesRead = 0;
    Shortfall shortfall = Shortfall::None;  // with Incomplete: the first reason met
    std::vector<CappedMatches> capped;

    static FileOutcome skip(SkipReason why) { return {ScanStatus::Skipped, why, {}, 0, Shortfall::None, {}}; }
    // Not every file or member that should have been looked at was.
    bool notLookedAtWhole() const {
        return status == ScanStatus::Unreadable || status == ScanStatus::Failed || status == ScanStatus::Incomplete;
    }
};

}  // namespace quillvarden

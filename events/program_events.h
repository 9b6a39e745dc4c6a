// Everything the program tells about itself as it happens, one type for each kind of
// news: what scans and the protections found, how scans went, what the user did to a
// file or a setting, what the libraries and the switches are now. Producers publish
// them on the event bus (event_bus.h); the threat list, the history, the event log, the
// story writer and the event stream each take what concerns them. What an event is
// called on the stream, and its JSON there, the stream alone decides.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "chain/attack_chain.h"
#include "events/monitor_events.h"
#include "records/file_outcome.h"
#include "records/scan_progress.h"
#include "records/scan_record.h"
#include "records/threat_info.h"

namespace quillvarden {

// Who found a threat.
enum class FindingSource { Scan, DirectoryMonitor, ExecProtection };

// "scan" or "protection": as the history and the event log tell the sources apart.
inline const char* findingSourceName(FindingSource source) {
    return source == FindingSource::Scan ? "scan" : "protection";
}

// A scan was accepted and begins.
struct ScanStarted {
    std::int64_t scanId = 0;
    std::string kind;                  // quick, full, custom
    std::vector<std::string> targets;  // as asked for
    bool plainPath = false;            // asked for with "path" alone: told in its first form
    std::int64_t atMs = 0;
};

// A scan's progress. A scan of one file reports in its own steps, which the progress a
// page may poll for does not keep.
struct ScanProgressed {
    std::int64_t scanId = 0;
    ScanProgress progress;
    bool directoryScan = true;
};

// A file (or a container's member) was found to be a threat.
struct ThreatDetected {
    ThreatInfo record;
    FindingSource source = FindingSource::Scan;
    std::int64_t scanId = 0;  // the scan's, 0 for the protections
};

// A file (or a folder a scan could not list) that a scan could not look at whole.
struct FileNotLookedAt {
    std::int64_t scanId = 0;
    std::string path;
    ScanStatus status = ScanStatus::Unreadable;
    Shortfall shortfall = Shortfall::None;
};

// A rule's string was found in a file more often than its matches are kept: the rule was
// judged on the first ones. Told once per scan for each rule and string.
struct MatchesCapped {
    std::int64_t scanId = 0;
    CappedMatches where;  // the first file it happened in
    std::size_t kept = 0;

    std::string message() const {
        return "规则 " + where.rule + " 的字符串 $" + where.string + " 在 " + where.shownPath + " 中匹配超过 " +
               std::to_string(kept) + " 处：只按前 " + std::to_string(kept) +
               " 处判断，此规则在本次扫描中的结果可能不完整";
    }
};

// A scan ended: how, and what it counted.
struct ScanFinished {
    ScanRecord scan;
    std::int64_t ownFiles = 0;  // left alone as the program's own files (not kept in the history)
};

// The local model wrote a detection's story after the record went out with the template's.
struct StoryWritten {
    ThreatInfo record;
};

enum class FileActionKind { Quarantine, Delete, Restore, Purge };

// "quarantine", "delete", "restore", "purge": as the history and the event log name them.
inline const char* fileActionKindName(FileActionKind kind) {
    switch (kind) {
        case FileActionKind::Delete: return "delete";
        case FileActionKind::Restore: return "restore";
        case FileActionKind::Purge: return "purge";
        default: return "quarantine";
    }
}

// The user acted on a file, or on a file in quarantine.
struct FileActed {
    FileActionKind kind = FileActionKind::Quarantine;
    std::string path;  // the file acted on; for a restore, where it went back to (else its name in quarantine)
    bool succeeded = false;
    std::string quarantineName;  // restore and purge: the file's name in quarantine
    std::string originalPath;    // restore: where it was found, when known
    std::int64_t atMs = 0;
};

// The user emptied the threat list.
struct ThreatsCleared {};

// A folder was added to or removed from the trusted ones (or was not: see status).
struct TrustChanged {
    bool added = false;
    std::string path;
    std::string status;  // ok, exists, notfound
    std::int64_t atMs = 0;
};

// The directory monitor saw a program file appear or change.
struct MonitoredFileChanged {
    FileEvent file;
};

// What auto-block did about an autostart entry.
struct BlockOutcome {
    bool attempted = false;
    bool autostartRevoked = false;
    int procKilled = 0;
    bool blocked() const { return autostartRevoked || procKilled > 0; }
};

// A new or changed autostart entry, scored as part of its attack chain.
struct AutostartAlerted {
    RegistryEvent entry;
    AttackChain chain;
    bool autoBlock = false;
    BlockOutcome outcome;
    std::string exePath;  // the program the entry starts
};

// The user removed or kept an autostart entry an alert showed.
struct AutostartEntryActed {
    bool removal = false;  // false: kept
    std::string hive;
    std::string keyPath;
    std::string valueName;
    bool succeeded = false;
    std::int64_t atMs = 0;
};

// Execution protection found a started program to be a threat and ended it (or tried).
struct ProgramBlocked {
    std::uint32_t pid = 0;
    std::string path;
    std::string fileName;
    std::int64_t timestampMs = 0;
    std::string ruleName;     // of its first record
    std::string description;
    bool terminated = false;
};

// A protection or setting was switched on or off. name: autostart_protection,
// exec_protection, auto_block, directory_monitor.
struct SwitchChanged {
    std::string name;
    bool on = false;
    std::string path;  // the watched folder of the directory monitor
    std::int64_t atMs = 0;
};

// What the switches are now, after a request to change them.
struct DirectoryMonitorStatus {
    bool running = false;
    std::string path;  // the folder watched from now on
};
struct AutostartProtectionStatus {
    bool autoBlock = false;
    bool running = false;
};
struct ExecProtectionStatus {
    bool running = false;
};

// Whether the event log writes, where, and what it has lost.
struct EventLogStatus {
    bool enabled = false;
    std::string file;  // empty when there is none
    bool syslog = false;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    bool failing = false;  // the last write did not reach the disk
};
struct EventLogStatusChanged {
    EventLogStatus status;
};

// What a detection library holds.
struct LibraryCounts {
    std::uint64_t externalHashes = 0;
    std::uint64_t externalRules = 0;
    std::uint64_t failedFiles = 0;
    std::uint64_t files = 0;
    std::uint64_t hashes = 0;
    std::uint64_t rules = 0;
    std::uint64_t skippedRules = 0;
};

// The rules and signatures were read anew and are in use.
struct LibrariesReloaded {
    LibraryCounts counts;
    std::int64_t atMs = 0;
};

// Rule and signature files brought into the user's own library folders.
struct LibraryImport {
    struct Copied {
        std::string from;  // the file, or "archive/member"
        std::string to;
        std::string kind;  // "rules" or "signatures"
    };
    struct Refused {
        std::string path;
        std::string reason;  // Chinese, for the page
    };
    std::vector<Copied> copied;
    std::vector<Refused> refused;
};

// Library files the user picked on the window were copied in (and loaded, when any was).
struct LibraryImported {
    LibraryImport files;
    bool reloaded = false;
    LibraryCounts counts;  // of the library in use afterwards
};

// The program's own start at login was switched.
struct LoginStartChanged {
    std::string command;
    bool enabled = false;
};

using ProgramEvent =
    std::variant<ScanStarted, ScanProgressed, ThreatDetected, FileNotLookedAt, MatchesCapped, ScanFinished, StoryWritten, FileActed,
                 ThreatsCleared, TrustChanged, MonitoredFileChanged, AutostartAlerted, AutostartEntryActed,
                 ProgramBlocked, SwitchChanged, DirectoryMonitorStatus, AutostartProtectionStatus, ExecProtectionStatus,
                 EventLogStatusChanged, LibrariesReloaded, LibraryImported, LoginStartChanged>;

}  // namespace quillvarden

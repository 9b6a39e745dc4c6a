// What the program does, in Elastic Common Schema (8.x field names): one document per
// detection, action on a file, scan, protection event or setting, for the log
// engines administrators already run. Pure: the event log adds who wrote it and when.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/history/history_records.h"
#include "records/threat_info.h"

namespace quillvarden::ecs {

// Syslog severities (RFC 5424), also how urgent the line is for the log engine.
enum class Severity : int { Critical = 2, Error = 3, Warning = 4, Notice = 5, Info = 6 };

struct Event {
    nlohmann::json document;
    Severity severity = Severity::Info;
    // Short ASCII name of what happened (the document's event.action).
    std::string action;
};

// Who wrote the line: the same on every line of one program run.
struct Origin {
    std::string hostName;
    std::string osType;
    std::string version;
};
Origin thisMachine();

// A random name for one run of the program: event.id is it, "-", and a line number,
// unique across runs and machines.
std::string newRunId();

// "2026-12-13T23:23:44.123Z"
std::string isoTimestamp(std::int64_t atMs);

// source: "scan" (scanId the scan's number) or "protection".
Event detection(const ThreatInfo& record, std::string_view source, std::int64_t scanId);
// kind: quarantine, delete, restore or purge.
Event fileAction(std::string_view kind, const std::string& path, bool succeeded, std::int64_t atMs);
Event scanStarted(std::int64_t scanId, const std::string& kind, const std::vector<std::string>& targets,
                  std::int64_t atMs);
Event scanEnded(const ScanRecord& scan);
// From the protections' own event data ("protection_alert", "exec_blocked").
Event autostartAlert(const nlohmann::json& alert);
Event execBlocked(const nlohmann::json& blocked);
// name: autostart_protection, exec_protection, auto_block, directory_monitor, event_log.
Event switchChanged(std::string_view name, bool on, const std::string& path, std::int64_t atMs);
Event trustChanged(bool added, const std::string& path, bool succeeded, std::int64_t atMs);
// counts: the "libraries_reloaded" event's data.
Event librariesReloaded(const nlohmann::json& counts, std::int64_t atMs);
// The log itself could not be written for a while: how many events that cost.
Event eventsDropped(std::uint64_t lost, std::int64_t atMs);

// Completes a document with what every line carries: event.id, host, observer, ecs.version.
void stamp(nlohmann::json& document, const Origin& origin, const std::string& eventId);

}  // namespace quillvarden::ecs

// One message in the syslog protocol of RFC 5424, as a local system log takes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/event_log/ecs_event.h"

namespace quillvarden {

inline constexpr std::string_view kSyslogAppName = "quillvarden";
// "user-level messages": the program is no system daemon.
inline constexpr int kSyslogFacility = 1;

// "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - \xEF\xBB\xBFMSG": the header's
// fields reduced to printable ASCII without spaces (or "-" when nothing is left),
// within their lengths; the message is UTF-8, marked so with a byte-order mark.
std::string syslogMessage(ecs::Severity severity, std::string_view timestamp, std::string_view hostName,
                          std::uint64_t processId, std::string_view messageId, std::string_view message);

}  // namespace quillvarden

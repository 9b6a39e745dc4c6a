/*
 * Builds one RFC 5424 line in order: PRI, version 1, header fields filtered by headerField, a nil
 * structured-data "-", a byte-order mark, then the message unchanged.
 */
#include "server/event_log/syslog_message.h"

namespace quillvarden {
namespace {

// PRINTUSASCII (33..126) up to the field's length; NILVALUE when nothing is left.
std::string headerField(std::string_view text, std::size_t maxLength) {
    std::string field;
    for (const char c : text) {
        // Only kept characters count toward maxLength, so skipped spaces or control bytes do not
        // use up the limit.
        if (field.size() == maxLength) break;
        if (c >= 33 && c <= 126) field += c;
    }
    return field.empty() ? std::string("-") : field;
}

}  // namespace

std::string syslogMessage(ecs::Severity severity, std::string_view timestamp, std::string_view hostName,
                          std::uint64_t processId, std::string_view messageId, std::string_view message) {
    // Example: facility 1 with Warning (4) gives PRI 1*8+4 = 12, so the line starts "<12>1 ".
    std::string line = "<" + std::to_string(kSyslogFacility * 8 + static_cast<int>(severity)) + ">1 ";
    line += headerField(timestamp, 128) + " ";
    line += headerField(hostName, 255) + " ";
    line += headerField(kSyslogAppName, 48) + " ";
    line += std::to_string(processId) + " ";
    line += headerField(messageId, 32) + " - \xEF\xBB\xBF";
    line += message;
    return line;
}

}  // namespace quillvarden

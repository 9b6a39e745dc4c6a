#include "platform/syslog_socket.h"

namespace quillvarden::platform {

// Windows has no local syslog socket; its administrators collect the event log file.
std::string defaultSyslogSocket() { return std::string(); }

bool SyslogSocket::connect(const std::string& path) {
    path_ = path;
    return false;
}

bool SyslogSocket::send(std::string_view) { return false; }

void SyslogSocket::close() {}

}  // namespace quillvarden::platform

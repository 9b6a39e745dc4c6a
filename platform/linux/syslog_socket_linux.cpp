/*
 * Sends log messages as datagrams to a local Unix socket, /dev/log by default. connect remembers
 * the path so that send can reconnect once after the log service restarts; close releases the
 * socket and sets the handle to -1.
 */
#include "platform/syslog_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillvarden::platform {
namespace {

int connectTo(const std::string& path) {
    sockaddr_un address{};
    // The zeroed address keeps a terminating zero, so a path as long as sun_path is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string defaultSyslogSocket() { return "/dev/log"; }

bool SyslogSocket::connect(const std::string& path) {
    close();
    path_ = path;
    handle_ = connectTo(path);
    return handle_ >= 0;
}

bool SyslogSocket::send(std::string_view message) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (handle_ < 0) return false;
        ssize_t sent;
        do {
            // MSG_DONTWAIT makes a full log queue fail the send instead of blocking; MSG_NOSIGNAL
            // turns a vanished peer into an error instead of SIGPIPE.
            sent = ::send(handle_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0) return true;
        // The log was restarted: its socket is a new one.
        if (attempt == 0 && (errno == ECONNREFUSED || errno == ENOTCONN)) {
            ::close(handle_);
            // If reconnecting fails, handle_ is -1 and the second pass returns false at once.
            handle_ = connectTo(path_);
            continue;
        }
        return false;
    }
    return false;
}

void SyslogSocket::close() {
    if (handle_ < 0) return;
    ::close(handle_);
    handle_ = -1;
}

}  // namespace quillvarden::platform

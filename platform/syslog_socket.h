// The local system log's socket: one datagram per message, as syslog(3) sends them.
// Where the system has none (Windows), connect says false and nothing is sent.
#pragma once

#include <string>
#include <string_view>

namespace quillvarden::platform {

// Where the local system log listens, or empty where there is no such socket.
std::string defaultSyslogSocket();

class SyslogSocket {
public:
    SyslogSocket() = default;
    ~SyslogSocket() { close(); }
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // False when nothing listens at path.
    bool connect(const std::string& path);
    bool isConnected() const { return handle_ >= 0; }
    // Sends one message without waiting: false when the log is gone or cannot take it
    // now (its queue full); a log that went away is connected to again once.
    bool send(std::string_view message);
    void close();

private:
    std::string path_;
    int handle_ = -1;
};

}  // namespace quillvarden::platform

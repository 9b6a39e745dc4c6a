// What the command line asks of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/http_server.h"

namespace quillvarden {

struct CommandLine {
    bool enableAutoBlock = false;  // "--enable-autoblock" anywhere, even inside a longer argument
    bool headless = false;         // "--headless": the server alone, in the foreground
    bool takeover = false;         // "--takeover": an elevated relaunch waits for the old copy's port
    bool background = false;       // "--background": the tray icon only, the window hidden (start at login)
    bool exitRunning = false;      // "--exit": ask a running copy to end, wait for it, and end
    bool noEventLog = false;       // "--no-event-log": no events.ndjson and no syslog until the page turns it on
    bool noSyslog = false;         // "--no-syslog": the event log file only
};

// From the arguments after the program name, as UTF-8.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// From the whole argument text (wWinMain's command line, without the program name).
CommandLine parseCommandLineText(std::string_view text);

// What the server takes from it: auto-block at start, the event log and its syslog
// copy, and how long an elevated copy waits for the port of the one it replaces.
ServeOptions serveOptionsFor(const CommandLine& line);

}  // namespace quillvarden

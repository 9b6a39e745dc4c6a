/*
 * Turns the program's arguments into CommandLine flags, either from one text or from a list of
 * words, and derives from those flags the ServeOptions the server runs with. Both parsers accept
 * the same switches. Each switch must match a whole word exactly, except the auto-block switch,
 * which is found anywhere. Unknown words and repeats are ignored, so a flag once set stays set.
 */
#include "app/command_line.h"

namespace quillvarden {

CommandLine parseCommandLineText(std::string_view text) {
    CommandLine line;
    // A substring test, as the elevated relaunch passes the switch on its own and a
    // user may have glued it to something else.
    line.enableAutoBlock = text.find("--enable-autoblock") != std::string_view::npos;
    // Words are split on spaces and tabs only, with no quoting, so "\"--headless\"" keeps its
    // quote marks and matches nothing.
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        // end stops at the next blank or at the end of the text; trailing blanks yield one last
        // empty word, which matches no switch.
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        const std::string_view word = text.substr(at, end - at);
        if (word == "--headless") line.headless = true;
        if (word == "--takeover") line.takeover = true;
        if (word == "--background") line.background = true;
        if (word == "--exit") line.exitRunning = true;
        if (word == "--no-event-log") line.noEventLog = true;
        if (word == "--no-syslog") line.noSyslog = true;
        at = end;
    }
    return line;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (arg.find("--enable-autoblock") != std::string::npos) line.enableAutoBlock = true;
        if (arg == "--headless") line.headless = true;
        if (arg == "--takeover") line.takeover = true;
        if (arg == "--background") line.background = true;
        if (arg == "--exit") line.exitRunning = true;
        if (arg == "--no-event-log") line.noEventLog = true;
        if (arg == "--no-syslog") line.noSyslog = true;
    }
    return line;
}

// Only --takeover changes bindPatience, to 20 seconds; otherwise ServeOptions keeps its own
// default. With no switches at all, auto-block is off and the event log and syslog are both on.
ServeOptions serveOptionsFor(const CommandLine& line) {
    ServeOptions options;
    options.autoBlock = line.enableAutoBlock;
    options.eventLog = !line.noEventLog;
    options.syslog = !line.noSyslog;
    if (line.takeover) options.bindPatience = std::chrono::seconds(20);
    return options;
}

}  // namespace quillvarden

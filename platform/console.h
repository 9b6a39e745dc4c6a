// The program's console lines: informational lines on standard output, failures on
// the error stream, one whole line per write, flushed at once.
#pragma once

#include <functional>
#include <string_view>

namespace quillvarden::platform {

// Makes the console show UTF-8 text; called once at start.
void prepareConsole();

void writeOutLine(std::string_view line);
void writeErrLine(std::string_view line);

// Standard error is a terminal (not a file or a pipe), where a line may be rewritten.
bool errorStreamIsTerminal();
// Rewrites the current line of the error stream with text (empty: clears it); no
// line break. Only for a terminal.
void writeErrInPlace(std::string_view text);

// While set, lines go to the sink instead of the console (tests read them there).
using ConsoleSink = std::function<void(bool errorStream, std::string_view line)>;
void setConsoleSink(ConsoleSink sink);

}  // namespace quillvarden::platform

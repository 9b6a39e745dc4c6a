/*
 * Serialises console output through one process-wide mutex so lines from different threads never
 * interleave. writeLine either passes the line to the installed sink or writes it with a newline
 * and flushes. writeErrInPlace writes nothing while a sink is set. Both statics are
 * function-local, created on first use.
 */
#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quillvarden::platform {
namespace {

std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

ConsoleSink& sink() {
    static ConsoleSink current;
    return current;
}

void writeLine(std::FILE* stream, std::string_view line) {
    // The newline copy is built before locking to keep the lock short; the sink gets the line
    // without it.
    std::string text(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(consoleMutex());
    if (sink()) {
        // The flag tells the sink which stream the line was meant for.
        sink()(stream == stderr, line);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void setConsoleSink(ConsoleSink newSink) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    // Swapped under the same mutex, so no writer sees a half-replaced sink; an empty function
    // turns the sink off.
    sink() = std::move(newSink);
}

void writeErrInPlace(std::string_view text) {
    // Carriage return, the text, then erase to the end of the line.
    std::string raw = "\r";
    raw.append(text);
    raw.append("\x1b[K");
    std::lock_guard<std::mutex> lock(consoleMutex());
    // In-place rewrites are dropped while a sink is set.
    if (sink()) return;
    std::fwrite(raw.data(), 1, raw.size(), stderr);
    std::fflush(stderr);
}

void writeOutLine(std::string_view line) { writeLine(stdout, line); }
void writeErrLine(std::string_view line) { writeLine(stderr, line); }

}  // namespace quillvarden::platform

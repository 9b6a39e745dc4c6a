/*
 * Sets the Windows console to UTF-8 output with escape sequences on the error stream, and tells
 * whether that stream is a console.
 */
#include "platform/console.h"

#include <windows.h>

namespace quillvarden::platform {

void prepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    // Lines rewritten in place use the terminal's erase sequence.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when the error stream is redirected to a file or pipe, so then the mode
    // is left alone.
    if (error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) {
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool errorStreamIsTerminal() {
    DWORD mode = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) != 0;
}

}  // namespace quillvarden::platform

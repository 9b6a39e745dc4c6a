// The borderless main window: the page's title bar moves, minimises, maximises and
// hides it; its edges resize it; closing hides it into the tray.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "app/window_messages.h"

namespace quillvarden {
class LocalServer;
}

namespace quillvarden::win32host {

inline constexpr UINT kTrayCallbackMessage = WM_USER + 1;
inline constexpr WORD kCommandShowWindow = 1001;
inline constexpr WORD kCommandExit = 1002;
inline constexpr int kAppIconResource = 101;

extern HWND mainWindow;
// The registered message by which a second start asks this one to show its window.
extern UINT showWindowMessage;

inline constexpr wchar_t kMainWindowClassName[] = L"QuillvardenMainWindow";

// Registers the class and creates the window (hidden); null on failure. server: where
// what is picked or dropped on the window goes, and what the window stops when it is
// destroyed; it outlives the window.
HWND createMainWindow(HINSTANCE instance, LocalServer& server);
// The server a window of this class was made for.
LocalServer& serverOf(HWND window);

void applyWindowAction(HWND window, WindowAction action);

// Shows the window, restores it if minimised and brings it to the front.
void bringToFront(HWND window);

}  // namespace quillvarden::win32host

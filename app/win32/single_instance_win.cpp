/*
 * Keeps to one desktop instance. claimSingleInstance creates the named mutex, owned; if it already
 * existed, it broadcasts the registered show message and gives up. releaseSingleInstance lets the
 * mutex go. endRunningInstance finds the other window by class name, posts the tray's exit command
 * to it and waits on its process.
 */
#include "app/win32/single_instance_win.h"

#include "app/win32/main_window.h"

namespace quillvarden::win32host {

HANDLE instanceMutex = nullptr;

namespace {
constexpr wchar_t kMutexName[] = L"QuillvardenSingleInstanceMutex_v1";
constexpr wchar_t kShowMessageName[] = L"QuillvardenShowWindowMessage_v1";
}  // namespace

bool claimSingleInstance() {
    // Registered once; every process using the same name gets the same value.
    if (showWindowMessage == 0) showWindowMessage = RegisterWindowMessageW(kShowMessageName);
    instanceMutex = CreateMutexW(nullptr, TRUE, kMutexName);
    // CreateMutexW returns a handle even when the mutex already exists and reports that through
    // GetLastError; a null handle skips this branch and counts as first.
    if (instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (showWindowMessage != 0) PostMessageW(HWND_BROADCAST, showWindowMessage, 0, 0);
        CloseHandle(instanceMutex);
        instanceMutex = nullptr;
        return false;
    }
    return true;
}

bool endRunningInstance(DWORD waitMs) {
    HWND window = FindWindowW(kMainWindowClassName, nullptr);
    if (!window) return true;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
    PostMessageW(window, WM_COMMAND, kCommandExit, 0);
    // Without a process handle, the only check left is whether the window is already gone right
    // after posting.
    if (!process) return FindWindowW(kMainWindowClassName, nullptr) == nullptr;
    const bool ended = WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void releaseSingleInstance() {
    // Safe to call twice: the second call finds null and returns.
    if (!instanceMutex) return;
    ReleaseMutex(instanceMutex);
    CloseHandle(instanceMutex);
    instanceMutex = nullptr;
}

}  // namespace quillvarden::win32host

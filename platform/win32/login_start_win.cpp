/*
 * Switches the program's start at login on or off by writing or deleting a string value in a
 * registry key under the current user, at the key and name that loginStartEntry gives.
 */
#include "platform/login_start.h"

#include <windows.h>

#include "platform/win32/wide_string.h"

namespace quillvarden::platform {

std::string loginStartCommand(const std::string& executablePath) {
    return "\"" + executablePath + "\" --background";
}

bool setLoginStart(bool enabled) {
    const LoginStartEntry entry = loginStartEntry();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, win32::widen(entry.location.keyPath).c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring name = win32::widen(entry.valueName);
    if (enabled) {
        const std::wstring data = win32::widen(entry.command);
        // The byte count includes the terminating null, as REG_SZ data requires.
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, name.c_str());
    }
    RegCloseKey(key);
    // The results of the write and the delete are ignored. Success means loginStartEnabled now
    // matches the request.
    return loginStartEnabled() == enabled;
}

}  // namespace quillvarden::platform

#include "platform/data_locations.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>

#include "platform/win32/wide_string.h"

namespace quillvarden::platform {

std::string userDataDirectory() {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        folder = win32::narrow(path) + "\\Quillvarden";
    }
    CoTaskMemFree(path);
    return folder;
}

bool programFolderIsOwn(const std::string& directory) {
    // Access rights and the read-only attribute do not tell: only a file made and
    // removed again does (Program Files refuses it, a user's own folder does not).
    static std::atomic<unsigned> counter{0};
    const std::wstring probe = win32::widen(directory) + L"\\.quillvarden-write-probe-" +
                               std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::vector<std::string> systemLibraryBases() { return {}; }

}  // namespace quillvarden::platform

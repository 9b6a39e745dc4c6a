/*
 * Supplies the Windows folders for a quick scan and the drive roots for a full scan. Quick-scan
 * candidates are known shell folders plus the user and system temp folders. Each is trimmed of
 * trailing separators, kept only if it is an existing directory, and de-duplicated
 * case-insensitively, keeping the listed order. Full-scan roots are the fixed drives, with no
 * exclusions and no virtual file system types.
 */
#include "platform/scan_locations.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <set>

#include "platform/file_attributes.h"
#include "platform/win32/wide_string.h"

namespace quillvarden::platform {
namespace {

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    // An empty string stands for a folder that cannot be resolved. CoTaskMemFree is called even on
    // failure and accepts null.
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) folder = win32::narrow(path);
    CoTaskMemFree(path);
    return folder;
}

std::string tempFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns the length without the null, or the size needed when the buffer is too
    // small. Any length above MAX_PATH + 1 is therefore treated as failure.
    return length > 0 && length <= MAX_PATH + 1 ? win32::narrow(std::wstring_view(buffer, length)) : std::string();
}

std::string windowsTemp() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? win32::narrow(std::wstring_view(buffer, length)) + "\\Temp" : std::string();
}

}  // namespace

std::vector<std::string> quickScanFolders() {
    const std::string candidates[] = {knownFolder(FOLDERID_Downloads), knownFolder(FOLDERID_Desktop), tempFolder(),
                                      windowsTemp(), knownFolder(FOLDERID_Startup),
                                      knownFolder(FOLDERID_CommonStartup)};
    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (std::string folder : candidates) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        if (folder.empty() || !isDirectory(folder)) continue;
        std::string key = folder;
        for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (seen.insert(key).second) folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> fullScanRoots() {
    std::vector<std::string> roots;
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        // Bit 0 is drive A and bit 2 is drive C, so the bit index gives the letter.
        if ((drives & (1u << letter)) == 0) continue;
        const std::string root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
        if (GetDriveTypeW(win32::widen(root).c_str()) == DRIVE_FIXED) roots.push_back(root);
    }
    return roots;
}

std::vector<std::string> fullScanExclusions() { return {}; }

bool isVirtualFileSystemType(const std::string&) { return false; }

}  // namespace quillvarden::platform

/*
 * Answers file questions on Windows. Existence and the directory and read-only bits come from the
 * attribute word; identity (volume serial, file index, size, write and change times) comes from an
 * open handle. fileIdentity opens with FILE_READ_ATTRIBUTES and backup semantics so directories
 * can be opened as well, then passes the handle to identityOfHandle; modifiedAtMs builds on
 * fileIdentity. The permission-bit functions give fixed answers here.
 */
#include "platform/file_attributes.h"

#include <windows.h>

#include "platform/win32/file_identity_win.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/wide_string.h"

namespace quillvarden::platform {

FileAttributes fileAttributes(const std::string& path) {
    FileAttributes attributes;
    if (path.empty()) return attributes;
    const DWORD bits = GetFileAttributesW(win32::widePath(path).c_str());
    // An empty path or a failed lookup returns the default-constructed attributes unchanged.
    if (bits == INVALID_FILE_ATTRIBUTES) return attributes;
    attributes.exists = true;
    attributes.isDirectory = (bits & FILE_ATTRIBUTE_DIRECTORY) != 0;
    attributes.isReadOnly = (bits & FILE_ATTRIBUTE_READONLY) != 0;
    return attributes;
}

bool isExecutableFile(const std::string&) { return false; }

std::optional<std::uint32_t> permissionBits(const std::string&) { return std::nullopt; }

bool setPermissionBits(const std::string&, std::uint32_t) { return true; }

bool makeWritable(const std::string& path) {
    const std::wstring wide = win32::widePath(path);
    const DWORD bits = GetFileAttributesW(wide.c_str());
    if (bits == INVALID_FILE_ATTRIBUTES) return false;
    // Only the read-only bit is cleared; every other attribute bit is written back as it was.
    return SetFileAttributesW(wide.c_str(), bits & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // All three share modes let the identity be read while others have the file open, even for
    // writing or deleting.
    HANDLE file = CreateFileW(win32::widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileIdentity> identity = identityOfHandle(file);
    CloseHandle(file);
    return identity;
}

std::optional<std::int64_t> modifiedAtMs(const std::string& path) {
    const std::optional<FileIdentity> identity = fileIdentity(path);
    if (!identity) return std::nullopt;
    // Integer division truncates: 1,999,999 ns gives 1 ms.
    return identity->modifiedNs / 1000000;
}

std::optional<FileIdentity> identityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    // High 1 and low 2 join to 0x100000002.
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    // File times count 100-nanosecond steps from 1601; in nanoseconds from 1601 they
    // would not fit 64 bits, so they are counted from 1970 as on Linux.
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
    // A write time of exactly kTicksFrom1601To1970 ticks gives 0, and one tick later gives 100 ns.
    const auto nsSince1970 = [](std::int64_t ticks) { return (ticks - kTicksFrom1601To1970) * 100; };
    // The last field, the change time, starts at 0 and is filled in below.
    FileIdentity identity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                          join(info.nFileSizeHigh, info.nFileSizeLow),
                          nsSince1970(static_cast<std::int64_t>(
                              join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))),
                          0};
    // The change time moves with every write and attribute change and cannot be set
    // back with the ordinary time calls; where the system does not tell it, the
    // modification time stands in.
    FILE_BASIC_INFO basic{};
    // ChangeTime is also a tick count from 1601, so it goes through the same conversion as the
    // write time.
    identity.changedNs = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
                             ? nsSince1970(basic.ChangeTime.QuadPart)
                             : identity.modifiedNs;
    return identity;
}

}  // namespace quillvarden::platform

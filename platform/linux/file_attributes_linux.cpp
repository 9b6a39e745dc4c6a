/*
 * Reads file metadata through stat: existence, type, a read-only flag, permission bits,
 * executability, and an identity built from device, inode, size and nanosecond modification and
 * change times. fileIdentity and modifiedAtMs build on identityFromStat, which the Linux file I/O
 * code also uses.
 */
#include "platform/file_attributes.h"

#include <sys/stat.h>

#include "platform/linux/file_identity_linux.h"

namespace quillvarden::platform {

FileAttributes fileAttributes(const std::string& path) {
    FileAttributes attributes;
    struct stat info {};
    // A missing file or an empty path leaves every attribute at its default.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return attributes;
    attributes.exists = true;
    attributes.isDirectory = S_ISDIR(info.st_mode);
    // Read-only in the Windows sense: nobody may write it, whoever asks (root included).
    attributes.isReadOnly = (info.st_mode & 0222) == 0;
    return attributes;
}

std::optional<std::uint32_t> permissionBits(const std::string& path) {
    struct stat info {};
    // lstat, so a symbolic link gives nothing rather than its target's bits; only regular files
    // have bits reported.
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // 07777 keeps the setuid, setgid and sticky bits as well as the nine read, write and execute
    // bits.
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

bool setPermissionBits(const std::string& path, std::uint32_t bits) {
    return !path.empty() && ::chmod(path.c_str(), static_cast<mode_t>(bits & 07777)) == 0;
}

bool makeWritable(const std::string& path) {
    const auto bits = permissionBits(path);
    // Adds only the owner's write bit, so 0444 becomes 0644; links and non-regular files fail,
    // because permissionBits gives them nothing.
    return bits && setPermissionBits(path, *bits | 0200);
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

FileIdentity identityFromStat(const struct stat& info) {
    // Seconds and nanoseconds are folded into one nanosecond count: 2 s and 500 ns give
    // 2000000500.
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identityFromStat(info);
}

std::optional<std::int64_t> modifiedAtMs(const std::string& path) {
    const std::optional<FileIdentity> identity = fileIdentity(path);
    if (!identity) return std::nullopt;
    // Integer division truncates: 1999999999 ns becomes 1999 ms.
    return identity->modifiedNs / 1000000;
}

}  // namespace quillvarden::platform

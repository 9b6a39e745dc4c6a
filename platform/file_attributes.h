// Cheap questions about a path that do not open the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quillvarden::platform {

struct FileAttributes {
    bool exists = false;       // the attributes could be read
    bool isDirectory = false;
    bool isReadOnly = false;
};

FileAttributes fileAttributes(const std::string& path);

// A regular file that someone may execute (an execute permission bit). Linux programs
// carry no extension, so this is how they are known; always false on Windows, where
// the extension tells (and nothing is asked of the system).
bool isExecutableFile(const std::string& path);

// Permission bits (mode & 07777) on systems that have them; nothing on Windows.
std::optional<std::uint32_t> permissionBits(const std::string& path);
// Sets them where the system has them; true on Windows, which has none to set.
bool setPermissionBits(const std::string& path, std::uint32_t bits);
// Lets the owner write the file again (a write bit; the read-only attribute cleared).
bool makeWritable(const std::string& path);

// What makes a file the same file with the same content, as far as the system can
// tell without reading it: volume and file number, size, modification time, and the
// time its content or attributes last changed (which, unlike the modification time,
// no ordinary program can set back).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
        std::uint64_t h = id.volume * 0x9E3779B97F4A7C15ULL ^ id.index;
        h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ULL ^ id.size;
        h = (h ^ (h >> 29)) * 0x94D049BB133111EBULL ^ static_cast<std::uint64_t>(id.modifiedNs);
        return static_cast<std::size_t>(h ^ (h >> 32) ^ static_cast<std::uint64_t>(id.changedNs));
    }
};
std::optional<FileIdentity> fileIdentity(const std::string& path);

// When the file's content last changed, in milliseconds since 1970 (UTC).
std::optional<std::int64_t> modifiedAtMs(const std::string& path);

inline bool isDirectory(const std::string& path) {
    const FileAttributes attributes = fileAttributes(path);
    return attributes.exists && attributes.isDirectory;
}

}  // namespace quillvarden::platform

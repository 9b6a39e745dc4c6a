// A file written only at its end, one whole record at a time: a log. Others may read,
// rename or delete it meanwhile (a log shipper follows it; rotation renames it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillvarden::platform {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file for appending, creating it; false when it cannot.
    bool open(const std::string& path);
    bool isOpen() const { return handle_ != kClosed; }
    // Writes the record whole or not at all: a write the disk cuts short (full, gone)
    // is taken back, so the file never ends in half a record.
    bool append(std::string_view record);
    // The file's length as this object knows it (what was there at opening plus what it wrote).
    std::uint64_t size() const { return size_; }
    void close();

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;
    std::uint64_t size_ = 0;
};

// Renames a file, replacing whatever has the new name; false when the system refuses.
bool renameReplacing(const std::string& from, const std::string& to);

}  // namespace quillvarden::platform

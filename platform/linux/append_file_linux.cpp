#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quillvarden::platform {

bool AppendFile::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool AppendFile::append(std::string_view record) {
    if (!isOpen()) return false;
    const int fd = static_cast<int>(handle_);
    // Where the file ends now: another writer (a second copy of the program for a
    // moment) or a user who emptied it may have moved the end.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    const auto start = static_cast<std::uint64_t>(info.st_size);
    const char* data = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Half a record would spoil the next one too: cut back to where it began.
            if (left != record.size() && ::ftruncate(fd, static_cast<off_t>(start)) != 0) {
                close();  // reopened (and its end found again) on the next write
            }
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    size_ = start + record.size();
    return true;
}

void AppendFile::close() {
    if (!isOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
    size_ = 0;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace quillvarden::platform

#include "platform/process_paths.h"

#include <unistd.h>

#include <climits>
#include <string_view>

namespace quillvarden::platform {

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    // A program replaced while it runs (a package upgrade) is named by its old file,
    // which the system marks as gone; the path is where the new one is.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

}  // namespace quillvarden::platform

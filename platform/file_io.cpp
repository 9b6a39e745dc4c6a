/*
 * Helpers built from FileReader and the single-directory calls: filling a buffer across short
 * reads, creating a directory tree parent first, and reading a bounded prefix of a file.
 */
#include "platform/file_io.h"

#include <algorithm>

#include "platform/file_attributes.h"
#include "platform/process_paths.h"

namespace quillvarden::platform {

std::size_t FileReader::readFully(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        const std::size_t got = read(bytes + filled, size - filled);
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

bool createDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    const std::string parent = directoryOf(path);
    if (!parent.empty() && parent != path) createDirectories(parent);
    createDirectory(path);
    // Judged by looking, not by createDirectory's result, which is false when the directory
    // already exists, for instance if another process made it meanwhile.
    return isDirectory(path);
}

std::optional<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) {
    FileReader reader;
    if (!reader.open(path)) return std::nullopt;
    const std::uint64_t size = reader.size().value_or(0);
    // An unknown size reads nothing.
    std::string content(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)), '\0');
    content.resize(reader.readFully(content.data(), content.size()));
    return content;
}

}  // namespace quillvarden::platform

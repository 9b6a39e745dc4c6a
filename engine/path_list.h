// The files of a walk, kept compactly: each directory once, every name in one shared
// buffer, so a tree of a million files costs tens of megabytes, not hundreds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden {

class PathList {
public:
    // path is directory + separator + name, as the walk reports it.
    void add(const std::string& path, std::string_view name);
    std::size_t size() const { return entries_.size(); }
    std::string at(std::size_t index) const;

private:
    struct Entry {
        std::uint64_t nameOffset;
        std::uint32_t nameLength;
        std::uint32_t directory;
    };
    // A directory's files come together in a depth-first walk, apart from those
    // after a subdirectory; such a directory is simply listed again.
    std::vector<std::string> directories_;
    std::string names_;
    std::vector<Entry> entries_;
};

}  // namespace quillvarden

// What one pass of the scan pipeline looks at, and what became of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/file_outcome.h"

namespace quillvarden {

// readFileHead reads no more than the first 2 MiB of a file, and files up to this size
// are read whole onto the heap; larger ones are mapped.
inline constexpr std::size_t kMaxContentBytes = 2 * 1024 * 1024;

// Rules and PE heuristics see this much of a file or of an archive's member: enough for
// nearly every program and installer, and the bound of what one scan holds (a larger
// file is still digested whole).
inline constexpr std::size_t kMaxAnalysedBytes = 100 * 1024 * 1024;

// The first min(size, 2 MiB) bytes; empty when the file cannot be opened or is empty.
std::vector<std::uint8_t> readFileHead(const std::string& path);

// Bytes that are no file of their own: a member of a container found inside a file on
// disk, already read (its digests taken as it was read).
struct MemberBytes {
    std::string memberPath;  // the path inside the file on disk, nested containers joined by "/"
    const std::uint8_t* data = nullptr;  // what is analysed: at most kMaxAnalysedBytes
    std::size_t size = 0;
    std::uint64_t fullSize = 0;      // the member's real size
    std::string sha256, md5, sha1;   // of all of it, lower-case hex; empty when not taken
    int depth = 1;                   // how many containers hold it
};

// A file on disk, or a member of a container inside it.
struct ContentSource {
    std::string path;  // the file on disk
    const MemberBytes* member = nullptr;
    // Asked during a long walk into a container: false ends it (the scan was stopped).
    std::function<bool()> stillWanted;

    static ContentSource file(std::string path) { return {std::move(path), nullptr, {}}; }
    static ContentSource ofMember(std::string path, const MemberBytes& member) {
        return {std::move(path), &member, {}};
    }
    bool isFile() const { return member == nullptr; }
};

}  // namespace quillvarden

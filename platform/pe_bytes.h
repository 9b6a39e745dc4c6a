// Little-endian reads of a PE image's fields, each checked against the bytes held:
// a field that does not lie in them reads as 0, and callers test has() where a 0
// would mean something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillvarden::platform {

struct PeBytes {
    const std::uint8_t* data;
    std::size_t size;

    bool has(std::uint64_t at, std::uint64_t length) const { return at <= size && length <= size - at; }
    std::uint32_t u16(std::uint64_t at) const { return has(at, 2) ? data[at] | (data[at + 1] << 8) : 0; }
    std::uint32_t u32(std::uint64_t at) const {
        return has(at, 4) ? static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
                                (static_cast<std::uint32_t>(data[at + 2]) << 16) |
                                (static_cast<std::uint32_t>(data[at + 3]) << 24)
                          : 0;
    }
    std::uint64_t u64(std::uint64_t at) const {
        return has(at, 8) ? static_cast<std::uint64_t>(u32(at)) | (static_cast<std::uint64_t>(u32(at + 4)) << 32) : 0;
    }
    // The bytes up to a NUL, the end of the bytes or max bytes; may be empty.
    std::string text(std::uint64_t at, std::uint64_t max) const {
        std::string out;
        for (std::uint64_t i = at; i < size && i - at < max && data[i] != 0; ++i) out.push_back(static_cast<char>(data[i]));
        return out;
    }
};

}  // namespace quillvarden::platform

/*
 * Locates a PE image's CheckSum field, security directory entry and certificate table from the
 * file's leading bytes and its full size. It returns nothing when the head is no image or is too
 * short for the fields read. Fewer than five directories, or an all-zero security entry, gives a
 * layout without a table.
 */
#include "platform/pe_signature_layout.h"

#include <cstring>

namespace quillvarden::platform {
namespace {

// A certificate table larger than this is not one a signer writes.
constexpr std::uint64_t kMaxCertificateTable = 16 * 1024 * 1024;

// These reads do not check bounds, so every caller first checks that the bytes at `at` lie within
// `head`.
std::uint16_t u16(const std::uint8_t* b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(const std::uint8_t* b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

std::optional<PeSignatureProbe> probePeSignature(const std::uint8_t* head, std::size_t headSize,
                                                 std::uint64_t fileSize) {
    const std::uint64_t size = headSize;
    if (size < 64 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
    const std::uint64_t pe = u32(head, 60);
    // Testing pe > size first keeps size - pe from wrapping. The 26 bytes cover "PE\0\0", the
    // 20-byte file header and the magic.
    if (pe > size || size - pe < 24 + 2 || std::memcmp(head + pe, "PE\0\0", 4) != 0) return std::nullopt;
    const std::uint64_t optional = pe + 24;
    const std::uint16_t magic = u16(head, optional);
    if (magic != 0x10b && magic != 0x20b) return std::nullopt;
    // For example, a PE32+ header at 0x80 puts the optional header at 0x98, the count at 0x104 and
    // the security entry at 0x128.
    const std::uint64_t countField = optional + (magic == 0x20b ? 108 : 92);
    const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
    // Fewer than five directories: there is no security entry, so no table.
    if (countField + 4 > size) return std::nullopt;
    PeSignatureProbe probe;
    probe.layout.checksumOffset = optional + 64;
    if (u32(head, countField) < 5) return probe;
    probe.layout.directoryOffset = directories + 4 * 8;
    if (probe.layout.directoryOffset + 8 > size) return std::nullopt;
    const std::uint64_t offset = u32(head, probe.layout.directoryOffset);
    const std::uint64_t length = u32(head, probe.layout.directoryOffset + 4);
    if (offset == 0 && length == 0) return probe;
    probe.layout.tableOffset = offset;
    probe.layout.tableSize = length;
    // An offset before the end of the security entry would overlap the headers. Short-circuiting
    // on offset > fileSize keeps fileSize - offset from wrapping.
    probe.damaged = offset == 0 || length < 8 || length > kMaxCertificateTable || offset > fileSize ||
                    length > fileSize - offset || offset < probe.layout.directoryOffset + 8;
    return probe;
}

}  // namespace quillvarden::platform

// Where a PE image keeps what its signature and the catalogs' image hash leave out,
// read from the image's first bytes with every offset checked. Portable: no system
// call, the same answer on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillvarden::platform {

struct PeSignatureLayout {
    std::uint64_t checksumOffset = 0;   // the optional header's CheckSum field (4 bytes)
    std::uint64_t directoryOffset = 0;  // the security data directory entry (8 bytes)
    std::uint64_t tableOffset = 0;      // the attribute certificate table; 0: none
    std::uint64_t tableSize = 0;
    bool hasCertificateTable() const { return tableOffset != 0; }
};

// Nothing when the head is not a PE image whose headers (up to the security
// directory entry) it holds. A directory entry that points outside the file, overlaps
// the headers or is implausibly large counts as a table that is there but damaged:
// tableOffset stays set and damaged is true.
struct PeSignatureProbe {
    PeSignatureLayout layout;
    bool damaged = false;
};
std::optional<PeSignatureProbe> probePeSignature(const std::uint8_t* head, std::size_t headSize,
                                                 std::uint64_t fileSize);

}  // namespace quillvarden::platform

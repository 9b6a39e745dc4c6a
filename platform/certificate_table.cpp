/*
 * Reads a PE file's attribute certificate table and returns its first PKCS#7 signature only after
 * every entry has been checked. readCertificateTable reads at most the first 64 KiB and asks
 * PeImage where the table lies. It then reads the table and passes it to walkCertificateTable,
 * which checks each WIN_CERTIFICATE header and each PKCS#7 entry's DER length. The shape starts as
 * NotAnImage, becomes NoTable or Malformed once the headers parse, and becomes Sound only when the
 * walk returns a span; signature bytes are copied only then.
 */
#include "platform/certificate_table.h"

#include <algorithm>

#include "platform/file_io.h"

namespace quillvarden::platform {
namespace {

constexpr std::uint16_t kRevision1 = 0x0100;
constexpr std::uint16_t kRevision2 = 0x0200;
constexpr std::uint16_t kTypeX509 = 0x0001;
constexpr std::uint16_t kTypePkcsSignedData = 0x0002;
constexpr std::uint16_t kTypeTsStackSigned = 0x0004;
// The header is a 4-byte length, a 2-byte revision and a 2-byte type.
constexpr std::size_t kEntryHeader = 8;
// Headers live at the start; an image whose PE header lies further out is not one
// this code reads.
constexpr std::size_t kHeadBytes = 64 * 1024;

// Little-endian reads; callers have already made sure the bytes lie within the buffer.
std::uint16_t u16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::uint32_t u32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// A DER SEQUENCE whose header and stated length fit in size bytes (an indefinite
// length, which BER allows, fits by definition).
bool derSequenceFits(const std::uint8_t* der, std::size_t size) {
    // 0x30 is the DER tag of a constructed SEQUENCE.
    if (size < 2 || der[0] != 0x30) return false;
    const std::uint8_t first = der[1];
    if (first == 0x80) return true;
    // Short form: the byte is the length itself, so 30 05 needs 7 bytes in all.
    if (first < 0x80) return std::size_t{2} + first <= size;
    // Long form: the low bits count the length octets, capped at 4. For 30 82 01 00 there are two
    // octets, the length is 256, and 256 <= size - 4 must hold.
    const std::size_t octets = first & 0x7F;
    if (octets > 4 || 2 + octets > size) return false;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | der[2 + i];
    // The subtraction cannot wrap, since 2 + octets <= size was checked above.
    return length <= size - 2 - octets;
}

}  // namespace

std::optional<SignatureSpan> walkCertificateTable(const std::uint8_t* table, std::size_t size) {
    std::optional<SignatureSpan> first;
    std::size_t at = 0;
    // Up to seven bytes of padding may follow the last entry.
    while (size - at >= kEntryHeader) {
        const std::uint32_t length = u32(table + at);
        const std::uint16_t revision = u16(table + at + 4);
        const std::uint16_t type = u16(table + at + 6);
        // The length must exceed the header and fit in the remaining bytes, so the content read
        // below stays inside the table.
        if (length <= kEntryHeader || length > size - at) return std::nullopt;
        if (revision != kRevision1 && revision != kRevision2) return std::nullopt;
        // Types 1 through 4 are accepted, including 3; any other value rejects the whole table.
        if (type < kTypeX509 || type > kTypeTsStackSigned) return std::nullopt;
        if (type == kTypePkcsSignedData) {
            const std::size_t content = at + kEntryHeader;
            const std::size_t contentLength = length - kEntryHeader;
            // One overrunning PKCS#7 entry fails the whole table, even if an earlier entry was
            // sound.
            if (!derSequenceFits(table + content, contentLength)) return std::nullopt;
            // Only the first PKCS#7 entry is kept, but later ones are still checked.
            if (!first) first = SignatureSpan{content, contentLength};
        }
        // Rounds up to a multiple of 8: a length of 13 advances 16 bytes.
        const std::size_t aligned = (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
        // Reaching or passing the end finishes the walk, so a last entry without its padding is
        // still accepted.
        if (aligned >= size - at) break;
        at += aligned;
    }
    return first;
}

CertificateTable readCertificateTable(const std::string& path) {
    CertificateTable result;
    FileReader reader;
    if (!reader.open(path)) return result;
    const std::optional<std::uint64_t> fileSize = reader.size();
    if (!fileSize) return result;
    // A file shorter than 64 KiB is read whole; head is then cut to what readFully actually
    // returned.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(*fileSize, kHeadBytes)));
    head.resize(reader.readFully(head.data(), head.size()));
    // The real file size lets the probe bound the table against the file, not just against the
    // head.
    const std::optional<PeSignatureProbe> probe = PeImage(head.data(), head.size()).signatureLayout(*fileSize);
    if (!probe) return result;
    result.layout = probe->layout;
    if (!probe->layout.hasCertificateTable()) {
        result.shape = CertificateTableShape::NoTable;
        return result;
    }
    // From here on a table directory exists, so every failure below reports Malformed.
    result.shape = CertificateTableShape::Malformed;
    if (probe->damaged) return result;
    // The probe bounds the table by the file's size and a sane maximum.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(probe->layout.tableSize));
    if (!reader.seek(probe->layout.tableOffset) || reader.readFully(table.data(), table.size()) != table.size()) {
        return result;
    }
    const std::optional<SignatureSpan> span = walkCertificateTable(table.data(), table.size());
    if (!span) return result;
    result.shape = CertificateTableShape::Sound;
    // The walk has checked that offset + length lies within table, so these iterators stay in
    // range.
    result.signature.assign(table.begin() + static_cast<std::ptrdiff_t>(span->offset),
                            table.begin() + static_cast<std::ptrdiff_t>(span->offset + span->length));
    return result;
}

}  // namespace quillvarden::platform

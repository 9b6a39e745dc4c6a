// A PE image's attribute certificate table, read and walked with every length
// checked. The system's trust providers trust the table's own lengths and types: a
// damaged entry header can end the process inside them. Only a table of sound shape
// is handed on; a damaged one is judged here, as a signature that does not verify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pe_image.h"

namespace quillvarden::platform {

enum class CertificateTableShape {
    NotAnImage,  // no PE image (or not one whose headers could be read)
    NoTable,     // a PE image without a certificate table
    Sound,       // a table whose entries all fit and hold a PKCS#7 signature
    Malformed,   // a table is there, but its directory entry or an entry header is damaged
};

// Where the first PKCS#7 signature lies within a table's bytes.
struct SignatureSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Walks the table's WIN_CERTIFICATE entries (length with the 8-byte header, revision,
// type; 8-byte aligned). Nothing unless every entry is sound and one holds a PKCS#7
// signature whose DER header fits the entry.
std::optional<SignatureSpan> walkCertificateTable(const std::uint8_t* table, std::size_t size);

struct CertificateTable {
    CertificateTableShape shape = CertificateTableShape::NotAnImage;
    PeSignatureLayout layout;
    std::vector<std::uint8_t> signature;  // the first PKCS#7 signature (DER), when Sound
};

// Reads the image's headers and, if it has one, its certificate table.
CertificateTable readCertificateTable(const std::string& path);

}  // namespace quillvarden::platform

/*
 * Tells a content kind from leading bytes by testing a fixed signature table in order, each entry
 * a byte string expected at an offset, then the EICAR text at the start. The first entry that
 * matches decides, so table order settles any overlap. A file on disk is judged from one read of
 * at most kKindProbeBytes.
 */
#include "engine/content_kind.h"
#include "engine/eicar.h"

#include <array>
#include <string_view>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/file_io.h"

namespace quillvarden {
namespace {

// One signature: bytes that must appear exactly at offset, counted from the start of the content.
struct Magic {
    std::size_t offset;
    std::string_view bytes;
    ContentKind kind;
};

using namespace std::string_view_literals;

// Signatures of the formats the container walk opens, the images the PE heuristics and
// rules look into, and the documents that carry macros, scripts or links.
constexpr std::array kMagics = {
    Magic{0, "MZ"sv, ContentKind::Executable},
    Magic{0, "\x7f" "ELF"sv, ContentKind::Executable},
    Magic{0, "#!"sv, ContentKind::Script},
    Magic{0, "PK\x03\x04"sv, ContentKind::Container},
    Magic{0, "PK\x05\x06"sv, ContentKind::Container},  // an empty zip
    Magic{0, "PK\x07\x08"sv, ContentKind::Container},  // a zip written in parts
    Magic{0, "7z\xbc\xaf\x27\x1c"sv, ContentKind::Container},
    Magic{0, "Rar!\x1a\x07"sv, ContentKind::Container},
    Magic{0, "\x1f\x8b"sv, ContentKind::Container},              // gzip
    Magic{0, "BZh"sv, ContentKind::Container},                   // bzip2
    Magic{0, "\xfd" "7zXZ\x00"sv, ContentKind::Container},       // xz
    Magic{0, "\x28\xb5\x2f\xfd"sv, ContentKind::Container},      // zstd
    Magic{0, "\x04\x22\x4d\x18"sv, ContentKind::Container},      // lz4
    Magic{0, "\x1f\x9d"sv, ContentKind::Container},              // compress (.Z)
    Magic{0, "\x5d\x00\x00"sv, ContentKind::Container},          // lzma (alone)
    Magic{0, "MSCF\x00\x00\x00\x00"sv, ContentKind::Container},  // cabinet
    Magic{0, "xar!"sv, ContentKind::Container},
    Magic{0, "!<arch>\n"sv, ContentKind::Container},             // ar (and .deb)
    Magic{0, "070707"sv, ContentKind::Container},                // cpio, its text forms
    Magic{0, "070701"sv, ContentKind::Container},
    Magic{0, "070702"sv, ContentKind::Container},
    Magic{0, "\xc7\x71"sv, ContentKind::Container},              // cpio, binary
    Magic{0, "\x71\xc7"sv, ContentKind::Container},
    Magic{257, "ustar"sv, ContentKind::Container},               // tar
    Magic{32769, "CD001"sv, ContentKind::Container},             // ISO 9660
    Magic{0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, ContentKind::Document},  // OLE2
    Magic{0, "%PDF-"sv, ContentKind::Document},
    Magic{0, "{\\rtf"sv, ContentKind::Document},
    Magic{0, "\x4c\x00\x00\x00\x01\x14\x02\x00"sv, ContentKind::Document},  // shell link
};

// The offset test comes first so that size - offset cannot wrap; with size 300, offset 257 and
// five bytes, 43 remain and the bytes are compared, while size 200 fails at once.
bool startsWithAt(const std::uint8_t* data, std::size_t size, std::size_t offset, std::string_view bytes) {
    if (offset > size || size - offset < bytes.size()) return false;
    return std::string_view(reinterpret_cast<const char*>(data) + offset, bytes.size()) == bytes;
}

}  // namespace

// Null data is Other whatever size is given; an empty or short buffer matches only signatures that
// fit inside it.
ContentKind contentKindOf(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr) return ContentKind::Other;
    for (const Magic& magic : kMagics) {
        if (startsWithAt(data, size, magic.offset, magic.bytes)) return magic.kind;
    }
    if (startsWithAt(data, size, 0, kEicarText)) return ContentKind::TestFile;
    return ContentKind::Other;
}

// Compares the last extension, dot included and lower-cased: "a.TAR" gives true, "x.tar.gz" tests
// ".gz" and gives false, and a name without a dot gives false.
bool isContainerName(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = toLowerAscii(fileName.substr(dot));
    return extension == ".tar";
}

ContentKind contentKindOfFile(const std::string& path) {
    platform::FileReader reader;
    if (!reader.open(path)) return ContentKind::Other;
    // 32774 bytes reach the end of the five-byte signature at 32769; only the got bytes actually
    // read are judged, so a short file is not matched against unread array contents.
    std::array<std::uint8_t, kKindProbeBytes> probe;
    const std::size_t got = reader.readFully(probe.data(), probe.size());
    return contentKindOf(probe.data(), got);
}

}  // namespace quillvarden

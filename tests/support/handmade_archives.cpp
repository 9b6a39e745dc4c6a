#include "tests/support/handmade_archives.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quillvarden::test {

namespace {

// Every member gets the same stamp so that the archives come out byte for byte
// the same on every run: 2024-01-01 12:00:00.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t kDosTime = 12 << 11;
constexpr std::uint32_t kUnixTime = 1704110400;

// CRC-32 as in zlib and PNG (reflected, polynomial 0xEDB88320), kept here so the
// module links on its own.
std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// All three formats are little-endian throughout.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string withBackslashes(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Decodes UTF-8 (assumed well formed) into UTF-16 code units.
std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace

// --- Cabinet -----------------------------------------------------------------

std::string makeStoredCabinet(const std::vector<ArchiveMember>& members) {
    constexpr std::size_t kHeaderSize = 36;
    constexpr std::size_t kFolderSize = 8;
    constexpr std::size_t kMaxBlock = 32768;  // uncompressed bytes per CFDATA block

    // The folder is one stream: the members' contents back to back, each file
    // entry giving its offset in that stream.
    std::string stream;
    std::string files;  // the CFFILE entries
    for (const ArchiveMember& member : members) {
        put32(files, static_cast<std::uint32_t>(member.content.size()));  // cbFile
        put32(files, static_cast<std::uint32_t>(stream.size()));          // uoffFolderStart
        put16(files, 0);                                                  // iFolder
        put16(files, kDosDate);
        put16(files, kDosTime);
        // _A_ARCH, plus _A_NAME_IS_UTF when the name is not plain ASCII.
        put16(files, 0x20 | (isAscii(member.name) ? 0 : 0x80));
        files += withBackslashes(member.name);
        files += '\0';
        stream += member.content;
    }

    std::string blocks;
    std::uint16_t blockCount = 0;
    for (std::size_t at = 0; at < stream.size(); at += kMaxBlock, ++blockCount) {
        const std::string_view chunk = std::string_view(stream).substr(at, kMaxBlock);
        put32(blocks, 0);  // csum: 0 means "not computed"
        put16(blocks, static_cast<std::uint32_t>(chunk.size()));  // cbData
        put16(blocks, static_cast<std::uint32_t>(chunk.size()));  // cbUncomp, same when stored
        blocks += chunk;
    }

    const std::size_t filesAt = kHeaderSize + kFolderSize;
    const std::size_t blocksAt = filesAt + files.size();
    std::string out;
    out += "MSCF";
    put32(out, 0);                                                    // reserved1
    put32(out, static_cast<std::uint32_t>(blocksAt + blocks.size())); // cbCabinet
    put32(out, 0);                                                    // reserved2
    put32(out, static_cast<std::uint32_t>(filesAt));                  // coffFiles
    put32(out, 0);                                                    // reserved3
    out += '\x03';                                                    // versionMinor
    out += '\x01';                                                    // versionMajor
    put16(out, 1);                                                    // cFolders
    put16(out, static_cast<std::uint32_t>(members.size()));          // cFiles
    put16(out, 0);                                                    // flags: no reserve, no chain
    put16(out, 0x5156);                                               // setID, any value
    put16(out, 0);                                                    // iCabinet
    // CFFOLDER
    put32(out, static_cast<std::uint32_t>(blocksAt));                 // coffCabStart
    put16(out, blockCount);                                           // cCFData
    put16(out, 0);                                                    // typeCompress: none
    return out + files + blocks;
}

// --- RAR 4.x -----------------------------------------------------------------

namespace {

// A RAR 4 block: HEAD_CRC is the low 16 bits of the CRC32 of everything after it
// (from HEAD_TYPE to the end of the header, not the data that follows).
std::string rar4Block(std::uint8_t type, std::uint16_t flags, std::string_view fields) {
    std::string header;
    header += static_cast<char>(type);
    put16(header, flags);
    put16(header, static_cast<std::uint32_t>(2 + header.size() + 2 + fields.size()));  // HEAD_SIZE
    header += fields;
    std::string out;
    put16(out, crc32(header) & 0xFFFF);
    return out + header;
}

// A non-ASCII name goes as an ASCII stand-in, a zero byte, then the UTF-16 name
// in RAR's packed form: a high byte, then groups of four 2-bit flags each
// followed by the characters they describe. Flag 2 means "two bytes, low byte
// first, taken as they are", which serves for every character.
std::string rar4UnicodeName(const std::string& utf8) {
    const std::u16string wide = toUtf16(utf8);
    std::string out;
    for (const char16_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '_';
    out += '\0';
    out += '\0';  // high byte, unused by flag 2
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (i % 4 == 0) out += '\xAA';  // four flags of 2
        out += static_cast<char>(wide[i] & 0xFF);
        out += static_cast<char>(wide[i] >> 8);
    }
    return out;
}

}  // namespace

std::string makeStoredRar4(const std::vector<ArchiveMember>& members) {
    constexpr std::uint8_t kMainHead = 0x73, kFileHead = 0x74, kEndArc = 0x7B;
    constexpr std::uint16_t kLongBlock = 0x8000;  // ADD_SIZE (here PACK_SIZE) follows
    constexpr std::uint16_t kUnicodeName = 0x0200;
    constexpr std::uint16_t kSkipIfUnknown = 0x4000;

    std::string out("Rar!\x1a\x07\x00", 7);
    out += rar4Block(kMainHead, 0, std::string(6, '\0'));  // RESERVED1, RESERVED2

    for (const ArchiveMember& member : members) {
        const bool ascii = isAscii(member.name);
        // A Windows host writes '\' between directories, so do the same.
        const std::string name =
            ascii ? withBackslashes(member.name) : rar4UnicodeName(withBackslashes(member.name));
        const auto size = static_cast<std::uint32_t>(member.content.size());
        std::string fields;
        put32(fields, size);                      // PACK_SIZE
        put32(fields, size);                      // UNP_SIZE
        fields += '\x02';                         // HOST_OS: Win32
        put32(fields, crc32(member.content));     // FILE_CRC
        put16(fields, kDosTime);                  // FTIME, time in the low half
        put16(fields, kDosDate);
        fields += '\x14';                         // UNP_VER 2.0, enough for store
        fields += '\x30';                         // METHOD: store
        put16(fields, static_cast<std::uint32_t>(name.size()));  // NAME_SIZE
        put32(fields, 0x20);                      // ATTR: archive
        fields += name;
        out += rar4Block(kFileHead, kLongBlock | (ascii ? 0 : kUnicodeName), fields);
        out += member.content;
    }

    out += rar4Block(kEndArc, kSkipIfUnknown, {});
    return out;
}

// --- RAR 5 -------------------------------------------------------------------

namespace {

// RAR 5's variable-length integer: 7 bits a byte, lowest first, the top bit set
// on every byte but the last.
void putVint(std::string& out, std::uint64_t value) {
    do {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(value ? (low | 0x80) : low);
    } while (value);
}

// A RAR 5 header: CRC32, header size, then `body` (which starts with the header
// type). The size counts the body only; the CRC covers size field and body.
std::string rar5Header(std::string_view body) {
    std::string sized;
    putVint(sized, body.size());
    sized += body;
    std::string out;
    put32(out, crc32(sized));
    return out + sized;
}

}  // namespace

std::string makeStoredRar5(const std::vector<ArchiveMember>& members) {
    constexpr std::uint64_t kMainHeader = 1, kFileHeader = 2, kEndOfArchive = 5;
    constexpr std::uint64_t kHasData = 0x0002;                    // header flag
    constexpr std::uint64_t kHasMtime = 0x0002, kHasCrc = 0x0004; // file flags

    std::string out("Rar!\x1a\x07\x01\x00", 8);

    std::string main;
    putVint(main, kMainHeader);
    putVint(main, 0);  // header flags
    putVint(main, 0);  // archive flags: not a volume, not solid
    out += rar5Header(main);

    for (const ArchiveMember& member : members) {
        std::string file;
        putVint(file, kFileHeader);
        putVint(file, kHasData);
        putVint(file, member.content.size());    // data size
        putVint(file, kHasMtime | kHasCrc);      // file flags
        putVint(file, member.content.size());    // unpacked size
        putVint(file, 0x20);                     // attributes: archive (Windows host)
        put32(file, kUnixTime);                  // mtime
        put32(file, crc32(member.content));      // data CRC32
        putVint(file, 0);  // compression: version 0, not solid, method 0 (store), 128 KiB window
        putVint(file, 0);  // host OS: Windows
        putVint(file, member.name.size());
        file += member.name;  // UTF-8, '/' between directories whatever the host
        out += rar5Header(file);
        out += member.content;
    }

    std::string end;
    putVint(end, kEndOfArchive);
    putVint(end, 0);  // header flags
    putVint(end, 0);  // end flags: last volume
    out += rar5Header(end);
    return out;
}

}  // namespace quillvarden::test

// The modules a rule may import: "pe" (the members public collections use most),
// "math" (entropy) and "hash" (md5, sha1, sha256, checksum32). A rule that uses
// anything else is not loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillvarden::yara {

bool isModuleName(const std::string& word);

// path is the member as written with indexes and calls marked ("pe.sections[].name",
// "pe.imports()"); args the number of arguments given to it.
bool isSupportedMember(const std::string& path, std::size_t args);

// pe.MACHINE_I386, pe.DLL, ...: the value of a constant member.
std::optional<std::int64_t> peConstant(const std::string& path);

struct PeSection {
    std::string name;  // the 8 bytes without the NULs that end them (NULs inside stay)
    std::uint32_t virtualAddress = 0, virtualSize = 0, rawDataOffset = 0, rawDataSize = 0, characteristics = 0;
};

struct PeImport {
    // As written in the file, and pointing into the content readPe was given: a name
    // may be megabytes, and every descriptor of a table may name the same bytes.
    std::string_view dll;
    std::string function;  // the name; "ordN" for an import by ordinal
    std::int64_t ordinal = -1;  // -1 for an import by name
    // By ordinal from a DLL whose ordinals the reference names from a table of its
    // own ("ws2_32.dll" ordinal 4 is "connect"): its name is not known here.
    bool nameUnknown = false;
};

struct PeExport {
    std::uint32_t ordinal = 0;
    std::optional<std::string> name;  // none for an export by ordinal only; may be empty
};

struct PeInfo {
    bool isPe = false;
    std::uint16_t machine = 0, characteristics = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t numberOfSections = 0;  // as the header says; at most 96 are read into sections
    std::int64_t entryPoint = -1;  // as a file offset; -1 where no byte of the file is there, as the reference says
    std::vector<PeSection> sections;
    std::vector<PeImport> imports;
    std::vector<PeExport> exports;
};

// Reads what the pe members need from the content; every read is bounds-checked. The
// DLL names of the imports point into the content and live as long as it does.
PeInfo readPe(const std::uint8_t* data, std::size_t size);

// The import hash: MD5 of "dll.function" (dll without its extension, both lower case,
// "ordN" for imports by ordinal) joined by commas, as hex. None when an import's name
// is not known.
std::optional<std::string> imphash(const PeInfo& pe);

// Shannon entropy in bits per byte.
double entropy(const std::uint8_t* data, std::size_t size);

// hash.md5(), hash.sha1(), hash.sha256(): the digest as lower-case hex, empty when it
// could not be taken.
std::string digestHex(const std::string& function, const std::uint8_t* data, std::size_t size);
// hash.checksum32(): the sum of the bytes, modulo 2^32.
std::uint32_t checksum32(const std::uint8_t* data, std::size_t size);

}  // namespace quillvarden::yara

#include "ruleengine/yara/modules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/ascii_text.h"
#include "platform/file_digest.h"
#include "platform/hex_text.h"

namespace quillvarden::yara {
namespace {

const std::map<std::string, std::int64_t>& constants() {
    static const std::map<std::string, std::int64_t> table = {
        {"pe.MACHINE_UNKNOWN", 0x0},        {"pe.MACHINE_I386", 0x14c},          {"pe.MACHINE_AMD64", 0x8664},
        {"pe.MACHINE_ARM", 0x1c0},          {"pe.MACHINE_ARMNT", 0x1c4},         {"pe.MACHINE_ARM64", 0xaa64},
        {"pe.MACHINE_IA64", 0x200},         {"pe.MACHINE_THUMB", 0x1c2},         {"pe.MACHINE_POWERPC", 0x1f0},
        {"pe.RELOCS_STRIPPED", 0x1},        {"pe.EXECUTABLE_IMAGE", 0x2},        {"pe.LINE_NUMS_STRIPPED", 0x4},
        {"pe.LOCAL_SYMS_STRIPPED", 0x8},    {"pe.AGGRESIVE_WS_TRIM", 0x10},      {"pe.LARGE_ADDRESS_AWARE", 0x20},
        {"pe.BYTES_REVERSED_LO", 0x80},     {"pe.MACHINE_32BIT", 0x100},         {"pe.DEBUG_STRIPPED", 0x200},
        {"pe.REMOVABLE_RUN_FROM_SWAP", 0x400}, {"pe.NET_RUN_FROM_SWAP", 0x800},  {"pe.SYSTEM", 0x1000},
        {"pe.DLL", 0x2000},                 {"pe.UP_SYSTEM_ONLY", 0x4000},       {"pe.BYTES_REVERSED_HI", 0x8000},
        {"pe.SECTION_CNT_CODE", 0x20},      {"pe.SECTION_CNT_INITIALIZED_DATA", 0x40},
        {"pe.SECTION_CNT_UNINITIALIZED_DATA", 0x80}, {"pe.SECTION_MEM_DISCARDABLE", 0x2000000},
        {"pe.SECTION_MEM_NOT_CACHED", 0x4000000}, {"pe.SECTION_MEM_NOT_PAGED", 0x8000000},
        {"pe.SECTION_MEM_SHARED", 0x10000000}, {"pe.SECTION_MEM_EXECUTE", 0x20000000},
        {"pe.SECTION_MEM_READ", 0x40000000}, {"pe.SECTION_MEM_WRITE", static_cast<std::int64_t>(0x80000000u)},
    };
    return table;
}

// Bounds-checked little-endian reads.
struct Bytes {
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
    // The bytes up to a NUL, the end of the content or max bytes; may be empty.
    std::string text(std::uint64_t at, std::uint64_t max) const {
        std::string out;
        for (std::uint64_t i = at; i < size && i - at < max && data[i] != 0; ++i) out.push_back(static_cast<char>(data[i]));
        return out;
    }
};

}  // namespace

bool isModuleName(const std::string& word) { return word == "pe" || word == "math" || word == "hash"; }

bool isSupportedMember(const std::string& path, std::size_t args) {
    if (constants().count(path)) return args == 0;
    static const std::set<std::string> kPlain = {"pe.is_pe",  "pe.number_of_sections", "pe.entry_point",
                                                 "pe.timestamp", "pe.characteristics",  "pe.machine"};
    if (kPlain.count(path)) return args == 0;
    static const std::set<std::string> kSection = {"pe.sections[].name", "pe.sections[].virtual_address",
                                                   "pe.sections[].virtual_size", "pe.sections[].raw_data_offset",
                                                   "pe.sections[].raw_data_size", "pe.sections[].characteristics"};
    if (kSection.count(path)) return args == 1;
    if (path == "pe.imports()") return args == 1 || args == 2;
    if (path == "pe.exports()") return args == 1;
    if (path == "pe.imphash()") return args == 0;
    if (path == "pe.section_index()") return args == 1;
    if (path == "math.entropy()") return args == 1 || args == 2;
    static const std::set<std::string> kHash = {"hash.md5()", "hash.sha1()", "hash.sha256()", "hash.checksum32()"};
    if (kHash.count(path)) return args == 1 || args == 2;
    return false;
}

std::optional<std::int64_t> peConstant(const std::string& path) {
    const auto found = constants().find(path);
    if (found == constants().end()) return std::nullopt;
    return found->second;
}

// DLL names: the bytes up to a NUL. Empty when there is none, when the file ends
// before the NUL, or when they hold a control character or one of "*<>?| (the
// reference skips such a DLL). Every descriptor of a table may name the same bytes,
// or a place inside them: what one look-up learnt about a run of bytes answers the
// others, so each byte is looked at once however the descriptors point.
class DllNames {
public:
    explicit DllNames(const Bytes& b) : b_(b) {}

    std::string_view at(std::uint64_t offset) {
        auto next = runs_.upper_bound(offset);
        if (next != runs_.begin()) {
            const auto held = std::prev(next);
            if (offset < held->second.end) return nameFrom(offset, held->second);
        }
        const std::uint64_t stop = next == runs_.end() ? b_.size : next->first;
        Run run{b_.size, false};
        std::uint64_t i = offset;
        for (; i < stop; ++i) {
            const char c = static_cast<char>(b_.data[i]);
            if (c == 0) {
                run = {i, true};
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*<>?|").find(c) != std::string_view::npos) {
                run = {i, false};
                break;
            }
        }
        if (i == stop && next != runs_.end()) run = next->second;  // ran into a run already read: it ends as that one
        runs_.emplace(offset, run);
        return nameFrom(offset, run);
    }

private:
    // From where a look-up started to the byte that ended it: the NUL when the bytes
    // before it are a name, else the byte that spoilt it or the file's end.
    struct Run {
        std::uint64_t end;
        bool named;
    };

    std::string_view nameFrom(std::uint64_t offset, const Run& run) const {
        if (!run.named) return {};
        return {reinterpret_cast<const char*>(b_.data + offset), static_cast<std::size_t>(run.end - offset)};
    }

    const Bytes& b_;
    std::map<std::uint64_t, Run> runs_;  // by the offset the look-up started from
};

// The reference names a few system DLLs' imports by ordinal from its own table.
bool namesOrdinalsFromATable(std::string_view dll) {
    const auto startsWith = [&dll](std::string_view prefix) {
        return dll.size() >= prefix.size() && equalsIgnoreAsciiCase(dll.substr(0, prefix.size()), prefix);
    };
    return startsWith("ws2_32.dll") || startsWith("wsock32.dll") || startsWith("oleaut32.dll");
}

// Import descriptors until one without a name; per DLL its lookup table (or, where
// that is missing, the address table) until a zero entry. At most 16,384 functions.
template <typename OffsetOf>
void readImports(const Bytes& b, bool pe32plus, std::uint32_t directoryRva, const OffsetOf& offsetOf,
                 std::vector<PeImport>& imports) {
    constexpr std::size_t kMaxImports = 16384;
    const auto start = directoryRva ? offsetOf(directoryRva) : std::nullopt;
    if (!start) return;
    const std::uint64_t width = pe32plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32plus ? 1ull << 63 : 1ull << 31;
    // Descriptors count toward the 16,384 as the reference counts them: all but those
    // whose name maps and is not one.
    std::size_t functions = 0, descriptors = 0;
    DllNames names(b);
    for (std::uint64_t d = *start; b.has(d, 20) && b.u32(d + 12) != 0 && descriptors < kMaxImports; d += 20) {
        const auto nameAt = offsetOf(b.u32(d + 12));
        if (!nameAt) {
            ++descriptors;
            continue;
        }
        const std::string_view dll = names.at(*nameAt);
        if (dll.empty()) continue;
        ++descriptors;
        auto table = offsetOf(b.u32(d));
        if (!table || *table == 0) table = offsetOf(b.u32(d + 16));
        if (!table) continue;
        for (std::uint64_t t = *table; b.has(t, width) && functions < kMaxImports; t += width, ++functions) {
            const std::uint64_t thunk = pe32plus ? b.u64(t) : b.u32(t);
            if (thunk == 0) break;
            PeImport entry;
            entry.dll = dll;
            if (thunk & ordinalFlag) {
                entry.ordinal = static_cast<std::int64_t>(thunk & 0xffff);
                entry.nameUnknown = namesOrdinalsFromATable(dll);
                entry.function = "ord" + std::to_string(entry.ordinal);
            } else {
                const auto hint = offsetOf(thunk);
                if (!hint || !b.has(*hint, 4)) continue;
                entry.function = b.text(*hint + 2, 512);
            }
            imports.push_back(std::move(entry));
        }
    }
}

// The export table as the reference reads it: all of it or nothing. Every table it
// needs must map and hold the count of functions (at most 8,192); a function's name is
// the one whose ordinal-table entry holds its index.
template <typename OffsetOf>
void readExports(const Bytes& b, std::uint32_t directoryRva, const OffsetOf& offsetOf, std::vector<PeExport>& exports) {
    constexpr std::uint32_t kMaxExports = 8192;
    const auto dir = directoryRva ? offsetOf(directoryRva) : std::nullopt;
    if (!dir || !b.has(*dir, 40)) return;
    const std::uint32_t count = std::min(b.u32(*dir + 20), kMaxExports);
    const std::uint32_t declaredNames = b.u32(*dir + 24);
    const auto room = [&](std::optional<std::uint64_t> at) { return at ? b.size - *at : b.size + 1; };
    // The reference measures the room for the functions from the DLL name's offset
    // (one past the end when that does not map); kept, since verdicts follow from it.
    if (count * 4ull > room(offsetOf(b.u32(*dir + 12)))) return;
    std::optional<std::uint64_t> names;
    if (declaredNames > 0) {
        names = offsetOf(b.u32(*dir + 32));
        if (!names || declaredNames * 4ull > room(names)) return;
    }
    const auto ordinals = offsetOf(b.u32(*dir + 36));
    if (!ordinals || room(ordinals) < count * 2ull) return;
    const auto functions = offsetOf(b.u32(*dir + 28));
    if (!functions || room(functions) < count * 4ull) return;
    // Function index -> the first name-table entry whose ordinal holds it (one pass,
    // not one per function: 8,192 squared is a hostile file's worth of work).
    constexpr std::uint32_t kNoName = 0xffffffffu;
    std::vector<std::uint32_t> nameOf(count, kNoName);
    for (std::uint32_t j = 0, named = names ? std::min(declaredNames, count) : 0; j < named; ++j) {
        const std::uint32_t index = b.u16(*ordinals + j * 2ull);
        if (index < count && nameOf[index] == kNoName) nameOf[index] = j;
    }
    const std::uint32_t base = b.u32(*dir + 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        PeExport entry;
        entry.ordinal = static_cast<std::uint32_t>(base + i);
        // Offset 0 counts as none, as in the reference.
        if (const auto at = nameOf[i] == kNoName ? std::nullopt : offsetOf(b.u32(*names + nameOf[i] * 4ull)); at && *at > 0) {
            entry.name = b.text(*at, 512);
        }
        exports.push_back(std::move(entry));
    }
}

PeInfo readPe(const std::uint8_t* data, std::size_t size) {
    PeInfo pe;
    const Bytes b{data, size};
    // An image whose DOS header, PE header or whole optional header is cut off is
    // not one.
    if (size < 64 || b.u16(0) != 0x5a4d) return pe;
    const std::uint32_t header = b.u32(0x3c);
    if (header >= 0x80000000u || !b.has(header, 24) || b.u32(header) != 0x00004550) return pe;
    const std::uint64_t optional = header + 24ull;
    if (!b.has(optional, 224)) return pe;
    const bool pe32plus = b.u16(optional) == 0x20b;
    if (pe32plus && !b.has(optional, 240)) return pe;
    pe.isPe = true;
    pe.machine = static_cast<std::uint16_t>(b.u16(header + 4));
    const std::uint32_t sectionCount = b.u16(header + 6);
    pe.numberOfSections = sectionCount;
    pe.timestamp = b.u32(header + 8);
    const std::uint32_t optionalSize = b.u16(header + 20);
    pe.characteristics = static_cast<std::uint16_t>(b.u16(header + 22));
    const std::uint32_t entryRva = b.u32(optional + 16);
    // At most 0x200: larger alignments are ignored, as loaders do.
    const std::uint32_t fileAlignment = std::min<std::uint32_t>(b.u32(optional + 36), 0x200);
    const std::uint64_t dataDirectories = optional + (pe32plus ? 112 : 96);

    const std::uint64_t table = optional + optionalSize;
    const std::uint32_t listed = std::min<std::uint32_t>(sectionCount, 96);
    bool wholeTable = true;
    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::uint64_t at = table + i * 40ull;
        if (!b.has(at, 40)) {
            wholeTable = false;
            break;
        }
        PeSection section;
        // The 8 bytes up to the last that is not NUL: NULs inside the name stay, as the
        // reference keeps them.
        int length = 8;
        while (length > 0 && data[at + length - 1] == 0) --length;
        section.name.assign(reinterpret_cast<const char*>(data + at), length);
        section.virtualSize = b.u32(at + 8);
        section.virtualAddress = b.u32(at + 12);
        section.rawDataSize = b.u32(at + 16);
        section.rawDataOffset = b.u32(at + 20);
        section.characteristics = b.u32(at + 36);
        pe.sections.push_back(section);
    }
    // Relative virtual address to file offset: the section with the highest address
    // whose virtual extent holds it (its file offset rounded down to the file
    // alignment); before the first section, the headers, mapped as they are. None when
    // the table is cut short, in a section's part that has no bytes in the file, or
    // past the end of the content.
    const auto offsetOf = [&](std::uint64_t rva) -> std::optional<std::uint64_t> {
        if (!wholeTable) return std::nullopt;
        std::uint64_t lowest = 0xffffffffu, base = 0, offset = 0, rawSize = 0;
        for (const PeSection& s : pe.sections) {
            lowest = std::min<std::uint64_t>(lowest, s.virtualAddress);
            if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize && base <= s.virtualAddress) {
                base = s.virtualAddress;
                offset = s.rawDataOffset;
                rawSize = s.rawDataSize;
                if (fileAlignment != 0) offset -= offset % fileAlignment;
            }
        }
        if (rva < lowest) {
            base = 0;
            offset = 0;
            rawSize = size;
        }
        if (rva - base >= rawSize) return std::nullopt;
        const std::uint64_t result = offset + (rva - base);
        if (result >= size) return std::nullopt;
        return result;
    };
    if (const auto entry = offsetOf(entryRva)) pe.entryPoint = static_cast<std::int64_t>(*entry);

    // A data directory is read up to index NumberOfRvaAndSizes itself (one more than
    // it says: the reference's reading, checked against it), wherever the optional
    // header's declared size ends.
    const std::uint32_t directoryCount = b.u32(optional + (pe32plus ? 108 : 92));
    const auto directory = [&](std::uint32_t entry) -> std::optional<std::uint64_t> {
        if (entry > directoryCount) return std::nullopt;
        return dataDirectories + 8ull * entry;
    };
    readImports(b, pe32plus, directory(1) ? b.u32(*directory(1)) : 0, offsetOf, pe.imports);
    readExports(b, directory(0) ? b.u32(*directory(0)) : 0, offsetOf, pe.exports);
    return pe;
}

std::optional<std::string> imphash(const PeInfo& pe) {
    for (const PeImport& entry : pe.imports) {
        if (entry.nameUnknown) return std::nullopt;
    }
    // Streamed: the list repeats a DLL's name for each of its functions.
    platform::DigestStream stream(platform::DigestAlgorithm::Md5);
    const auto add = [&stream](const std::string& text) {
        stream.update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    std::string_view lastDll;
    std::string dll;
    bool first = true;
    for (const PeImport& entry : pe.imports) {
        // Compared by place, not by text: the imports of one descriptor follow each other.
        if (first || entry.dll.data() != lastDll.data() || entry.dll.size() != lastDll.size()) {
            // The name up to its first dot is kept when a known extension follows that dot.
            lastDll = entry.dll;
            dll = toLowerAscii(entry.dll);
            const std::size_t dot = dll.find('.');
            if (dot != std::string::npos) {
                const std::string extension = dll.substr(dot, 4);
                if (extension == ".dll" || extension == ".ocx" || extension == ".sys") dll.resize(dot);
            }
        }
        if (!first) add(",");
        first = false;
        add(dll);
        add("." + toLowerAscii(entry.function));
    }
    return toLowerHex(stream.finish());
}

std::string digestHex(const std::string& function, const std::uint8_t* data, std::size_t size) {
    using platform::DigestAlgorithm;
    const DigestAlgorithm algorithm = function == "hash.md5()"    ? DigestAlgorithm::Md5
                                      : function == "hash.sha1()" ? DigestAlgorithm::Sha1
                                                                  : DigestAlgorithm::Sha256;
    platform::DigestStream stream(algorithm);
    stream.update(data, size);
    return toLowerHex(stream.finish());
}

std::uint32_t checksum32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

double entropy(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
    double bits = 0;
    for (std::size_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(size);
        bits -= p * std::log2(p);
    }
    return bits;
}

}  // namespace quillvarden::yara

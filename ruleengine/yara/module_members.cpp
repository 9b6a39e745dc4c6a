/*
 * Maps each member a rule may use to how it is evaluated. kMembers holds, per path, its argument
 * range, whether it needs a PE image, and either a function or a constant. findMember turns a path
 * and argument count into a table index, which evaluateMember later takes with the scan.
 * ModuleScan builds the PE image lazily when the caller gave none, and caches file digests by
 * algorithm, offset and length. The hash, entropy and checksum members share operandOf, so each
 * accepts either a string or a file range.
 */
#include "ruleengine/yara/module_members.h"

#include <algorithm>
#include <string_view>

#include "platform/ascii_text.h"
#include "platform/file_digest.h"
#include "platform/hex_text.h"

namespace quillvarden::yara {
namespace {

using Args = std::vector<Value>;
using platform::DigestAlgorithm;
using platform::PeImage;

// Bytes a math or hash function reads: a string argument (pointing into the
// arguments), or (offset, length) of the file. ofFile tells which.
struct Operand {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    bool ofFile = false;
};

// One argument must be text; two must be integers (findMember allows only one or two). For a fully
// read 100-byte file, (90, 20) is clamped to 10 bytes. If only 100 bytes of a 1000-byte file were
// kept, the same range is undefined. (100, 1) is undefined because the offset is not below the
// size.
std::optional<Operand> operandOf(const ModuleScan& scan, const Args& args) {
    Operand operand;
    if (args.size() == 1) {
        if (args[0].type != Value::Type::Text) return std::nullopt;
        // For a string, data points into args[0], so the operand is usable only while args lives.
        operand.data = reinterpret_cast<const std::uint8_t*>(args[0].s.data());
        operand.size = args[0].s.size();
        return operand;
    }
    const Value& offset = args[0];
    const Value& length = args[1];
    if (offset.type != Value::Type::Int || length.type != Value::Type::Int) return std::nullopt;
    if (offset.i < 0 || length.i < 0 || static_cast<std::uint64_t>(offset.i) >= scan.size()) return std::nullopt;
    operand.offset = static_cast<std::size_t>(offset.i);
    operand.size = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(length.i), scan.size() - operand.offset));
    // A range running past the content kept of a larger file covers bytes that were
    // not read: its value would be of other bytes than the file's.
    if (operand.size < static_cast<std::uint64_t>(length.i) && scan.size() < scan.fileSize()) return std::nullopt;
    operand.data = scan.data() + operand.offset;
    operand.ofFile = true;
    return operand;
}

// Hashes one buffer in a single update and returns the digest as lower-case hex.
std::string digestHex(DigestAlgorithm algorithm, const std::uint8_t* data, std::size_t size) {
    platform::DigestStream stream(algorithm);
    stream.update(data, size);
    return toLowerHex(stream.finish());
}

template <DigestAlgorithm Algorithm>
Value digestMember(ModuleScan& scan, const Args& args) {
    const std::optional<Operand> operand = operandOf(scan, args);
    if (!operand) return Value::undefined();
    // File ranges go through the scan's cache, so a range repeated across rules is hashed once;
    // string arguments are hashed on every call.
    const std::string hex = operand->ofFile ? scan.digest(static_cast<std::size_t>(Algorithm), operand->offset, operand->size)
                                            : digestHex(Algorithm, operand->data, operand->size);
    return hex.empty() ? Value::undefined() : Value::text(hex);
}

Value entropyMember(ModuleScan& scan, const Args& args) {
    const std::optional<Operand> operand = operandOf(scan, args);
    if (!operand) return Value::undefined();
    // File ranges ask the PE image for their entropy, and this builds the image on first use even
    // when the file is not a PE.
    if (operand->ofFile) return Value::real(scan.image().entropy(operand->offset, operand->size));
    return Value::real(platform::byteEntropy(operand->data, operand->size));
}

Value checksumMember(ModuleScan& scan, const Args& args) {
    const std::optional<Operand> operand = operandOf(scan, args);
    if (!operand) return Value::undefined();
    return Value::integer(checksum32(operand->data, operand->size));
}

// pe.sections[i].member
template <typename Field>
Value sectionMember(ModuleScan& scan, const Args& args, Field field) {
    const auto& sections = scan.image().sections();
    const Value& index = args[0];
    // A non-integer or out-of-range index gives undefined; args[0] exists because these paths
    // require exactly one argument.
    if (index.type != Value::Type::Int || index.i < 0 || static_cast<std::uint64_t>(index.i) >= sections.size()) {
        return Value::undefined();
    }
    return field(sections[static_cast<std::size_t>(index.i)]);
}

// The first section of that name (compared as C strings), or whose bytes in the file
// hold that offset.
Value sectionIndex(ModuleScan& scan, const Args& args) {
    const Value& key = args[0];
    const auto& sections = scan.image().sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const platform::PeSection& s = sections[i];
        // A text key is compared only up to its first NUL. An integer key matches when it lies in
        // the section's raw bytes: a section at 0x400 of size 0x200 matches 0x400 through 0x5ff,
        // not 0x600. Keys of any other type never match.
        const bool found = key.type == Value::Type::Text
                               ? s.nameAsText() == std::string_view(key.s.c_str())
                               : key.type == Value::Type::Int && key.i >= s.rawDataOffset &&
                                     key.i < static_cast<std::int64_t>(s.rawDataOffset) + s.rawDataSize;
        if (found) return Value::integer(static_cast<std::int64_t>(i));
    }
    return Value::undefined();
}

// pe.imports(dll): how many functions it imports; pe.imports(dll, function or ordinal):
// whether it imports it (undefined where a name by ordinal is not known here).
Value importsMember(ModuleScan& scan, const Args& args) {
    const Value& dll = args[0];
    if (dll.type != Value::Type::Text) return Value::undefined();
    const auto& imports = scan.image().imports();
    if (args.size() == 1) {
        std::int64_t count = 0;
        // DLL names are matched ignoring ASCII case; a DLL that is not imported counts 0, not
        // undefined.
        for (const platform::PeImport& entry : imports) count += equalsIgnoreAsciiCase(entry.dll, dll.s) ? 1 : 0;
        return Value::integer(count);
    }
    const Value& function = args[1];
    bool unknown = false;
    for (const platform::PeImport& entry : imports) {
        if (!equalsIgnoreAsciiCase(entry.dll, dll.s)) continue;
        // Ordinals match whether or not the entry's name is known.
        if (function.type == Value::Type::Int && entry.ordinal == function.i) return Value::integer(1);
        if (function.type == Value::Type::Text) {
            if (entry.nameUnknown) {
                unknown = true;
            } else if (equalsIgnoreAsciiCase(entry.function, function.s)) {
                return Value::integer(1);
            }
        }
    }
    // A name match anywhere returns 1 even after an entry whose name is unknown. Without a match,
    // any unknown name of that DLL makes the answer undefined rather than 0.
    return unknown ? Value::undefined() : Value::integer(0);
}

Value exportsMember(ModuleScan& scan, const Args& args) {
    const Value& wanted = args[0];
    const auto& exports = scan.image().exports();
    if (wanted.type == Value::Type::Text) {
        for (const platform::PeExport& exported : exports) {
            // Exports without a name never match a text argument.
            if (exported.name && equalsIgnoreAsciiCase(*exported.name, wanted.s)) return Value::integer(1);
        }
        return Value::integer(0);
    }
    if (wanted.type == Value::Type::Int) {
        // Only ordinals from 1 to the number of exports are looked for, as in the reference.
        const auto count = static_cast<std::int64_t>(exports.size());
        // With 3 exports whose ordinals start at 10, asking for 10 gives 0 because 10 exceeds the
        // count, even though an export has that ordinal.
        if (wanted.i < 1 || wanted.i > count) return Value::integer(0);
        for (const platform::PeExport& exported : exports) {
            if (exported.ordinal == wanted.i) return Value::integer(1);
        }
        return Value::integer(0);
    }
    // Arguments that are neither text nor integer give undefined.
    return Value::undefined();
}

struct Member {
    const char* path;
    // findMember rejects calls whose argument count falls outside this range.
    std::size_t minArgs, maxArgs;
    bool needsPe;  // undefined unless the file is a PE image
    Value (*evaluate)(ModuleScan&, const Args&);  // null: a constant
    // Read only when evaluate is null.
    std::int64_t constant;
};

// Constants take no arguments and do not need a PE, so they evaluate on any file.
constexpr Member constant(const char* path, std::int64_t value) { return {path, 0, 0, false, nullptr, value}; }

// findMember scans this table by path and returns the position; evaluateMember indexes it
// directly. pe.is_pe does not need a PE, so on other files it evaluates to false rather than
// undefined.
const Member kMembers[] = {
    {"pe.is_pe", 0, 0, false, [](ModuleScan& s, const Args&) { return Value::boolean(s.isPe()); }, 0},
    {"pe.number_of_sections", 0, 0, true,
     [](ModuleScan& s, const Args&) { return Value::integer(s.image().numberOfSections()); }, 0},
    {"pe.timestamp", 0, 0, true, [](ModuleScan& s, const Args&) { return Value::integer(s.image().timestamp()); }, 0},
    {"pe.characteristics", 0, 0, true,
     [](ModuleScan& s, const Args&) { return Value::integer(s.image().characteristics()); }, 0},
    {"pe.machine", 0, 0, true, [](ModuleScan& s, const Args&) { return Value::integer(s.image().machine()); }, 0},
    // As a file offset; -1 where no byte of the file is there, as the reference says.
    {"pe.entry_point", 0, 0, true,
     [](ModuleScan& s, const Args&) {
         const auto at = s.image().offsetOfRva(s.image().entryPointRva());
         // An entry point whose address maps to no file offset gives -1.
         return Value::integer(at ? static_cast<std::int64_t>(*at) : -1);
     },
     0},
    {"pe.sections[].name", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::text(x.name); });
     },
     0},
    {"pe.sections[].virtual_address", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::integer(x.virtualAddress); });
     },
     0},
    {"pe.sections[].virtual_size", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::integer(x.virtualSize); });
     },
     0},
    {"pe.sections[].raw_data_offset", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::integer(x.rawDataOffset); });
     },
     0},
    {"pe.sections[].raw_data_size", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::integer(x.rawDataSize); });
     },
     0},
    {"pe.sections[].characteristics", 1, 1, true,
     [](ModuleScan& s, const Args& a) {
         return sectionMember(s, a, [](const platform::PeSection& x) { return Value::integer(x.characteristics); });
     },
     0},
    {"pe.section_index()", 1, 1, true, sectionIndex, 0},
    {"pe.imports()", 1, 2, true, importsMember, 0},
    {"pe.exports()", 1, 1, true, exportsMember, 0},
    // Taken once per file: a hostile import table can make it gigabytes of MD5.
    {"pe.imphash()", 0, 0, true,
     [](ModuleScan& s, const Args&) {
         const auto& hash = s.image().importHash();
         return hash ? Value::text(*hash) : Value::undefined();
     },
     0},
    {"math.entropy()", 1, 2, false, entropyMember, 0},
    {"hash.md5()", 1, 2, false, digestMember<DigestAlgorithm::Md5>, 0},
    {"hash.sha1()", 1, 2, false, digestMember<DigestAlgorithm::Sha1>, 0},
    {"hash.sha256()", 1, 2, false, digestMember<DigestAlgorithm::Sha256>, 0},
    {"hash.checksum32()", 1, 2, false, checksumMember, 0},
    constant("pe.MACHINE_UNKNOWN", 0x0),
    constant("pe.MACHINE_I386", 0x14c),
    constant("pe.MACHINE_AMD64", 0x8664),
    constant("pe.MACHINE_ARM", 0x1c0),
    constant("pe.MACHINE_ARMNT", 0x1c4),
    constant("pe.MACHINE_ARM64", 0xaa64),
    constant("pe.MACHINE_IA64", 0x200),
    constant("pe.MACHINE_THUMB", 0x1c2),
    constant("pe.MACHINE_POWERPC", 0x1f0),
    constant("pe.RELOCS_STRIPPED", 0x1),
    constant("pe.EXECUTABLE_IMAGE", 0x2),
    constant("pe.LINE_NUMS_STRIPPED", 0x4),
    constant("pe.LOCAL_SYMS_STRIPPED", 0x8),
    constant("pe.AGGRESIVE_WS_TRIM", 0x10),
    constant("pe.LARGE_ADDRESS_AWARE", 0x20),
    constant("pe.BYTES_REVERSED_LO", 0x80),
    constant("pe.MACHINE_32BIT", 0x100),
    constant("pe.DEBUG_STRIPPED", 0x200),
    constant("pe.REMOVABLE_RUN_FROM_SWAP", 0x400),
    constant("pe.NET_RUN_FROM_SWAP", 0x800),
    constant("pe.SYSTEM", 0x1000),
    constant("pe.DLL", 0x2000),
    constant("pe.UP_SYSTEM_ONLY", 0x4000),
    constant("pe.BYTES_REVERSED_HI", 0x8000),
    constant("pe.SECTION_CNT_CODE", 0x20),
    constant("pe.SECTION_CNT_INITIALIZED_DATA", 0x40),
    constant("pe.SECTION_CNT_UNINITIALIZED_DATA", 0x80),
    constant("pe.SECTION_MEM_DISCARDABLE", 0x2000000),
    constant("pe.SECTION_MEM_NOT_CACHED", 0x4000000),
    constant("pe.SECTION_MEM_NOT_PAGED", 0x8000000),
    constant("pe.SECTION_MEM_SHARED", 0x10000000),
    constant("pe.SECTION_MEM_EXECUTE", 0x20000000),
    constant("pe.SECTION_MEM_READ", 0x40000000),
    constant("pe.SECTION_MEM_WRITE", static_cast<std::int64_t>(0x80000000u)),
};

}  // namespace

bool isModuleName(const std::string& word) { return word == "pe" || word == "math" || word == "hash"; }

// The first entry with that path decides. A wrong argument count, such as pe.imports() with 3
// arguments, gives nullopt.
std::optional<std::size_t> findMember(const std::string& path, std::size_t args) {
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (path == kMembers[i].path) {
            if (args < kMembers[i].minArgs || args > kMembers[i].maxArgs) return std::nullopt;
            return i;
        }
    }
    return std::nullopt;
}

// Uses the caller's image when given; otherwise builds one from the kept bytes on first use and
// reuses it. The reference stays valid for the scan's lifetime, since ownImage_ is emplaced only
// once.
const PeImage& ModuleScan::image() {
    if (image_ != nullptr) return *image_;
    if (!ownImage_) ownImage_.emplace(data_, size_);
    return *ownImage_;
}

bool ModuleScan::isPe() {
    const PeImage& pe = image();
    // Requires a file header, a PE header offset below 0x80000000, and a complete optional header.
    return pe.hasFileHeader() && pe.peHeaderOffset() < 0x80000000u && pe.hasWholeOptionalHeader();
}

// Callers pass ranges within the kept bytes, as operandOf ensures. std::map does not move its
// elements on insertion, so each returned reference stays valid while the scan lives.
const std::string& ModuleScan::digest(std::size_t algorithm, std::size_t offset, std::size_t length) {
    const auto key = std::make_tuple(algorithm, offset, length);
    auto found = digests_.find(key);
    if (found == digests_.end()) {
        found = digests_.emplace(key, digestHex(static_cast<DigestAlgorithm>(algorithm), data_ + offset, length)).first;
    }
    return found->second;
}

// member must come from findMember, because it is not bounds-checked here and the argument count
// is not rechecked. Constants are answered before the PE test, and PE members on other files give
// undefined without being called.
Value evaluateMember(std::size_t member, ModuleScan& scan, const std::vector<Value>& args) {
    const Member& m = kMembers[member];
    if (m.evaluate == nullptr) return Value::integer(m.constant);
    if (m.needsPe && !scan.isPe()) return Value::undefined();
    return m.evaluate(scan, args);
}

std::uint32_t checksum32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    // Unsigned addition wraps, so bytes 0xff and 0x01 sum to 256, and the total never exceeds 32
    // bits.
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

}  // namespace quillvarden::yara

// The import and export tables of a PE image, read as the rule language's reference
// reads them (its verdicts are the yardstick), and the import hash.
#include <algorithm>
#include <iterator>
#include <map>

#include "platform/ascii_text.h"
#include "platform/file_digest.h"
#include "platform/hex_text.h"
#include "platform/pe_bytes.h"
#include "platform/pe_image.h"

namespace quillvarden::platform {
namespace {

// DLL names: the bytes up to a NUL. Empty when there is none, when the bytes end
// before the NUL, or when they hold a control character or one of "*<>?| (the
// reference skips such a DLL). Every descriptor of a table may name the same bytes,
// or a place inside them: what one look-up learnt about a run of bytes answers the
// others, so each byte is looked at once however the descriptors point.
class DllNames {
public:
    explicit DllNames(const PeBytes& b) : b_(b) {}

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
    // before it are a name, else the byte that spoilt it or the end of the bytes.
    struct Run {
        std::uint64_t end;
        bool named;
    };

    std::string_view nameFrom(std::uint64_t offset, const Run& run) const {
        if (!run.named) return {};
        return {reinterpret_cast<const char*>(b_.data + offset), static_cast<std::size_t>(run.end - offset)};
    }

    const PeBytes& b_;
    std::map<std::uint64_t, Run> runs_;  // by the offset the look-up started from
};

// The reference names a few system DLLs' imports by ordinal from its own table.
bool namesOrdinalsFromATable(std::string_view dll) {
    const auto startsWith = [&dll](std::string_view prefix) {
        return dll.size() >= prefix.size() && equalsIgnoreAsciiCase(dll.substr(0, prefix.size()), prefix);
    };
    return startsWith("ws2_32.dll") || startsWith("wsock32.dll") || startsWith("oleaut32.dll");
}

}  // namespace

// Import descriptors until one without a name; per DLL its lookup table (or, where
// that is missing, the address table) until a zero entry. At most 16,384 functions.
const std::vector<PeImport>& PeImage::imports() const {
    if (imports_) return *imports_;
    imports_.emplace();
    std::vector<PeImport>& imports = *imports_;
    if (!hasFileHeader_ || !wholeOptionalHeader_) return imports;
    constexpr std::size_t kMaxImports = 16384;
    const std::uint32_t directoryRva = dataDirectoryRva(1);
    const auto start = directoryRva ? offsetOfRva(directoryRva) : std::nullopt;
    if (!start) return imports;
    const PeBytes b{data_, size_};
    const bool pe32plus = isPe32Plus();
    const std::uint64_t width = pe32plus ? 8 : 4;
    const std::uint64_t ordinalFlag = pe32plus ? 1ull << 63 : 1ull << 31;
    // Descriptors count toward the 16,384 as the reference counts them: all but those
    // whose name maps and is not one.
    std::size_t functions = 0, descriptors = 0;
    DllNames names(b);
    for (std::uint64_t d = *start; b.has(d, 20) && b.u32(d + 12) != 0 && descriptors < kMaxImports; d += 20) {
        const auto nameAt = offsetOfRva(b.u32(d + 12));
        if (!nameAt) {
            ++descriptors;
            continue;
        }
        const std::string_view dll = names.at(*nameAt);
        if (dll.empty()) continue;
        ++descriptors;
        auto table = offsetOfRva(b.u32(d));
        if (!table || *table == 0) table = offsetOfRva(b.u32(d + 16));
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
                const auto hint = offsetOfRva(thunk);
                if (!hint || !b.has(*hint, 4)) continue;
                entry.function = b.text(*hint + 2, 512);
            }
            imports.push_back(std::move(entry));
        }
    }
    return imports;
}

// The export table as the reference reads it: all of it or nothing. Every table it
// needs must map and hold the count of functions (at most 8,192); a function's name is
// the one whose ordinal-table entry holds its index.
const std::vector<PeExport>& PeImage::exports() const {
    if (exports_) return *exports_;
    exports_.emplace();
    std::vector<PeExport>& exports = *exports_;
    if (!hasFileHeader_ || !wholeOptionalHeader_) return exports;
    constexpr std::uint32_t kMaxExports = 8192;
    const PeBytes b{data_, size_};
    const std::uint32_t directoryRva = dataDirectoryRva(0);
    const auto dir = directoryRva ? offsetOfRva(directoryRva) : std::nullopt;
    if (!dir || !b.has(*dir, 40)) return exports;
    const std::uint32_t count = std::min(b.u32(*dir + 20), kMaxExports);
    const std::uint32_t declaredNames = b.u32(*dir + 24);
    const auto room = [&](std::optional<std::uint64_t> at) { return at ? b.size - *at : b.size + 1; };
    // The reference measures the room for the functions from the DLL name's offset
    // (one past the end when that does not map); kept, since verdicts follow from it.
    if (count * 4ull > room(offsetOfRva(b.u32(*dir + 12)))) return exports;
    std::optional<std::uint64_t> names;
    if (declaredNames > 0) {
        names = offsetOfRva(b.u32(*dir + 32));
        if (!names || declaredNames * 4ull > room(names)) return exports;
    }
    const auto ordinals = offsetOfRva(b.u32(*dir + 36));
    if (!ordinals || room(ordinals) < count * 2ull) return exports;
    const auto functions = offsetOfRva(b.u32(*dir + 28));
    if (!functions || room(functions) < count * 4ull) return exports;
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
        if (const auto at = nameOf[i] == kNoName ? std::nullopt : offsetOfRva(b.u32(*names + nameOf[i] * 4ull));
            at && *at > 0) {
            entry.name = b.text(*at, 512);
        }
        exports.push_back(std::move(entry));
    }
    return exports;
}

const std::optional<std::string>& PeImage::importHash() const {
    if (importHash_) return *importHash_;
    importHash_.emplace();
    const std::vector<PeImport>& list = imports();
    for (const PeImport& entry : list) {
        if (entry.nameUnknown) return *importHash_;
    }
    // Streamed: the list repeats a DLL's name for each of its functions, and a hostile
    // table makes that gigabytes.
    DigestStream stream(DigestAlgorithm::Md5);
    const auto add = [&stream](std::string_view text) { stream.update(text.data(), text.size()); };
    std::string_view lastDll;
    std::string dll;
    bool first = true;
    for (const PeImport& entry : list) {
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
    *importHash_ = toLowerHex(stream.finish());
    return *importHash_;
}

}  // namespace quillvarden::platform

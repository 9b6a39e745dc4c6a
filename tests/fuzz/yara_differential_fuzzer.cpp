// A rule made from the input by a small grammar of the rule language (strings with
// modifiers, hex strings with jumps and alternatives, regular expressions, conditions
// over them), and content from the rest: where both this engine and the reference
// library load the rule, their verdicts must be the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruleengine/yara/module_members.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"
#include "tests/oracle/reference_yara.h"
#include "tests/ruleengine/yara_cases.h"

namespace {

template <std::size_t N>
const char* pick(FuzzedDataProvider& in, const char* const (&options)[N]) {
    return options[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

const char* const kWords[] = {"ab", "abc", "MZ", "xyz", "a b", "Ab", "zz", "cmd", "\\x00\\x01", "b\\\"c", "ba"};
const char* const kHexParts[] = {"61", "62", "?1", "6?", "??", "[1-2]", "[0-1]", "( 61 | 62 )", "63", "00", "[2]",
                                 "( 61 62 | 63 )", "~61", "[1-]"};
const char* const kRegexParts[] = {"a", "b", "[ab]", "a+", "b*", "(a|b)", "ab?", ".", "x{1,2}", "\\d", "[^a]", "c",
                                   "\\w", "a{2}", "(ab)+", "\\x00", "b{,2}",
                                   // A leading run of a class (searched for at its runs) and an empty
                                   // last alternative (an expression that can match nothing).
                                   "[ab]{4,}", "\\d{4}", "b|"};

std::string textString(FuzzedDataProvider& in) {
    std::string s = "\"";
    const int words = in.ConsumeIntegralInRange(1, 2);
    for (int i = 0; i < words; ++i) s += pick(in, kWords);
    s += "\"";
    const char* const kModifiers[] = {" nocase", " wide", " ascii", " fullword", " xor", " xor(1-3)", " base64",
                                      " base64wide", " private"};
    const int modifiers = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < modifiers; ++i) s += pick(in, kModifiers);
    return s;
}

std::string hexString(FuzzedDataProvider& in) {
    std::string s = "{ 61";
    const int parts = in.ConsumeIntegralInRange(1, 4);
    std::string previous;
    for (int i = 0; i < parts; ++i) {
        std::string part = pick(in, kHexParts);
        // Not a fixed jump followed by an unbounded one: the reference library of
        // Debian 12 fails an assertion in its scanner on them ({ 61 [2] [1-] 62 } on
        // "aaab\0ab").
        if (previous == "[2]" && part == "[1-]") part = "??";
        // One unbounded jump a string: the reference's time grows with the power of
        // their number on kilobytes of content with many candidate starts.
        if (part == "[1-]" && s.find("[1-]") != std::string::npos) part = "[0-1]";
        s += " " + part;
        previous = part;
    }
    s += in.ConsumeBool() ? " 62 }" : " 63 }";
    return s;
}

std::string regexString(FuzzedDataProvider& in) {
    std::string s = "/";
    const int parts = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < parts; ++i) s += pick(in, kRegexParts);
    s += "/";
    if (in.ConsumeBool()) s += "i";
    if (in.ConsumeBool()) s += "s";
    // Not "ascii wide": the reference tries the wide form only when the ascii form
    // fails after its atom, and misses wide matches whose ascii form fails before it
    // (a unit test keeps this engine's answer).
    const char* const kModifiers[] = {"", " wide", " nocase", " fullword", " ascii", " private"};
    return s + pick(in, kModifiers);
}

const char* const kSectionNames[] = {".text", ".data", ".rsrc", "", "UPX0", ".textbss", "\\x01a"};
const char* const kDllNames[] = {"kernel32.dll", "KERNEL32.DLL", "ws2_32.dll", "a.b.dll", "foo.dllx",
                                 "bad name.dll", "user32", "x.SYS", ""};
const char* const kExportNames[] = {"DoThings", "dothings", "Other", ""};
const char* const kFunctionNames[] = {"VirtualAlloc", "", "connect", "LoadLibraryA", "\xff\x01"};
const char* const kSectionMembers[] = {"virtual_address", "virtual_size", "raw_data_offset", "raw_data_size",
                                       "characteristics"};

std::string peCondition(FuzzedDataProvider& in) {
    const std::string index = std::to_string(in.ConsumeIntegralInRange(0, 6));
    const std::string bound = std::to_string(in.ConsumeIntegralInRange(0, 0x3000));
    switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0: return "pe.number_of_sections == " + index;
        case 1: return "pe.sections[" + index + "].name == \"" + pick(in, kSectionNames) + "\"";
        case 2: return "pe.sections[" + index + "]." + pick(in, kSectionMembers) + " < " + bound;
        case 3: return "pe.entry_point < " + bound;
        case 4: return "pe.section_index(pe.entry_point) == " + index;
        case 5: return "pe.section_index(\"" + std::string(pick(in, kSectionNames)) + "\") == " + index;
        case 6: return "pe.section_index(" + bound + ") == " + index;
        case 7:
            switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: return "pe.is_pe";
                case 1: return "pe.imports(\"" + std::string(pick(in, kDllNames)) + "\", \"" + pick(in, kFunctionNames) + "\")";
                case 2: return "pe.imports(\"" + std::string(pick(in, kDllNames)) + "\", " + std::to_string(in.ConsumeIntegralInRange(1, 20)) + ")";
                default: return in.ConsumeBool()
                                    ? "pe.imports(\"" + std::string(pick(in, kDllNames)) + "\") == " + index
                                    : in.ConsumeBool() ? "pe.exports(\"" + std::string(pick(in, kExportNames)) + "\")"
                                                       : "pe.exports(" + std::to_string(in.ConsumeIntegralInRange(0, 12)) + ")";
            }
        default: return in.ConsumeBool() ? "pe.machine == pe.MACHINE_AMD64" : "pe.characteristics & pe.DLL";
    }
}


std::uint32_t choose(FuzzedDataProvider& in, std::initializer_list<std::uint32_t> usual, std::uint32_t anyBelow) {
    const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(0, usual.size());
    return k < usual.size() ? usual.begin()[k] : in.ConsumeIntegralInRange<std::uint32_t>(0, anyBelow);
}

bool namedByOrdinalTable(const std::string& dll) {
    std::string lower;
    for (char c : dll) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.rfind("ws2_32.dll", 0) == 0 || lower.rfind("wsock32.dll", 0) == 0 || lower.rfind("oleaut32.dll", 0) == 0;
}

// One section at 0x1000 whose bytes are at 0x200 and an import table in it: a few
// DLLs with functions by name and by ordinal, some pointers bent (no lookup table,
// names out of the file, no closing entry).
std::string withImports(FuzzedDataProvider& in, std::string& pe, std::size_t header, std::size_t optional,
                        std::uint32_t optionalSize) {
    const auto put = [&pe](std::size_t at, std::uint64_t value, int bytes) {
        quillvarden::test::putLittleEndian(pe, at, value, bytes);
    };
    const bool wide = pe.size() > optional + 1 && static_cast<unsigned char>(pe[optional]) == 0x0b &&
                      static_cast<unsigned char>(pe[optional + 1]) == 0x02;
    const std::size_t directories = optional + (wide ? 112 : 96);
    put(header + 6, 1, 2);
    put(optional + 36, 0x200, 4);
    put(directories + 8, in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(0, 0x3000) : 0x1000, 4);
    const std::size_t section = optional + optionalSize;
    put(section + 39, 0, 1);
    pe.replace(section, 6, ".idata");
    put(section + 8, 0x1000, 4);
    put(section + 12, 0x1000, 4);
    put(section + 16, 0x800, 4);
    put(section + 20, 0x200, 4);
    if (pe.size() > 0x200) return pe;  // headers grown past the section: no table
    pe.resize(0x200 + 0x800, '\0');
    const auto at = [](std::uint32_t rva) { return 0x200 + (rva - 0x1000); };
    const int dlls = in.ConsumeIntegralInRange(1, 3);
    std::uint32_t hintRva = 0x1500;
    for (int d = 0; d < dlls; ++d) {
        const std::string dll = pick(in, kDllNames);
        const std::uint32_t nameRva = 0x1100 + 0x40 * d;
        pe.replace(at(nameRva), dll.size(), dll);
        const std::uint32_t lookupRva = 0x1200 + 0x80 * d, addressRva = 0x1380 + 0x40 * d;
        const std::size_t descriptor = at(0x1000) + 20 * d;
        put(descriptor, in.ConsumeIntegralInRange(0, 4) == 0 ? 0 : lookupRva, 4);
        put(descriptor + 12, in.ConsumeIntegralInRange(0, 6) == 0 ? 0x9000 : nameRva, 4);
        put(descriptor + 16, addressRva, 4);
        const int functions = in.ConsumeIntegralInRange(0, 3);
        for (int f = 0; f < functions; ++f) {
            std::uint64_t thunk;
            if (!namedByOrdinalTable(dll) && in.ConsumeIntegralInRange(0, 3) == 0) {
                thunk = (wide ? 1ull << 63 : 1ull << 31) | in.ConsumeIntegralInRange(1, 20);
            } else {
                const std::string name = pick(in, kFunctionNames);
                pe.replace(at(hintRva) + 2, name.size(), name);
                thunk = in.ConsumeIntegralInRange(0, 8) == 0 ? 0x7ff0 : hintRva;
                hintRva += 0x20;
            }
            put(at(lookupRva) + (wide ? 8 : 4) * f, thunk, wide ? 8 : 4);
            put(at(addressRva) + (wide ? 8 : 4) * f, thunk, wide ? 8 : 4);
        }
    }
    // Without its closing entry the table runs on into the names.
    if (in.ConsumeIntegralInRange(0, 5) == 0) put(at(0x1000) + 20 * dlls, 0x1100, 4);

    // An export table at 0x1600: functions, names and their ordinals, counts and
    // pointers sometimes bent.
    if (in.ConsumeBool()) {
        put(directories, 0x1600, 4);
        const std::uint32_t functions = in.ConsumeIntegralInRange(0, 4), names = in.ConsumeIntegralInRange(0, 4);
        put(at(0x1600) + 16, choose(in, {1, 0, 10}, 0x10000), 4);  // ordinal base
        put(at(0x1600) + 20, choose(in, {functions, functions + 3}, 0x10000), 4);
        // (Not many more names: the reference looks up every function among all names.)
        put(at(0x1600) + 24, choose(in, {names, names + 2}, 0x200), 4);
        put(at(0x1600) + 28, choose(in, {0x1640}, 0x3000), 4);
        put(at(0x1600) + 32, choose(in, {0x1660}, 0x3000), 4);
        put(at(0x1600) + 36, choose(in, {0x1680}, 0x3000), 4);
        for (std::uint32_t f = 0; f < functions; ++f) put(at(0x1640) + 4 * f, choose(in, {0x1010, 0}, 0x3000), 4);
        for (std::uint32_t n = 0; n < names; ++n) {
            const std::string name = pick(in, kExportNames);
            pe.replace(at(0x16a0 + 0x20 * n), name.size(), name);
            put(at(0x1660) + 4 * n, in.ConsumeIntegralInRange(0, 8) == 0 ? 0x9000 : 0x16a0 + 0x20 * n, 4);
            put(at(0x1680) + 2 * n, in.ConsumeIntegralInRange(0, 5), 2);
        }
    }
    return pe;
}

// Headers of a PE image from the input, some fields bent out of shape: where the
// header is, the sizes, the section table (cut short, overlapping, pointing past the
// end). The input's remaining bytes follow.
std::string peHeaders(FuzzedDataProvider& in) {
    std::string pe(0x40, '\0');
    const auto put = [&pe](std::size_t at, std::uint64_t value, int bytes) {
        quillvarden::test::putLittleEndian(pe, at, value, bytes);
    };
    pe[0] = 'M';
    pe[1] = 'Z';
    const std::uint32_t header = choose(in, {0x40, 0x80}, 0x100);
    put(0x3c, header, 4);
    put(header, 0x4550, 4);
    put(header + 4, choose(in, {0x14c, 0x8664}, 0xffff), 2);
    const std::uint32_t declared = choose(in, {1, 2, 3}, 8);
    put(header + 6, declared, 2);
    put(header + 8, in.ConsumeIntegral<std::uint32_t>(), 4);
    const std::uint32_t optionalSize = choose(in, {0xe0, 0xf0}, 0x120);
    put(header + 20, optionalSize, 2);
    put(header + 22, choose(in, {0x102, 0x2102}, 0xffff), 2);
    const std::size_t optional = header + 24;
    put(optional, choose(in, {0x10b, 0x20b}, 0xffff), 2);
    put(optional + 16, choose(in, {0x1000, 0x1010, 0x2000, 0}, 0x6000), 4);
    const std::size_t table = optional + optionalSize;
    if (in.ConsumeBool()) return withImports(in, pe, header, optional, optionalSize);
    const std::uint32_t written = in.ConsumeIntegralInRange<std::uint32_t>(0, declared);
    for (std::uint32_t i = 0; i < written; ++i) {
        const std::size_t at = table + 40 * i;
        put(at + 39, 0, 1);
        const std::string name = pick(in, kSectionNames);
        pe.replace(at, std::min<std::size_t>(name.size(), 8), name.substr(0, 8));
        put(at + 8, choose(in, {0x200, 0x1000, 0}, 0x3000), 4);
        put(at + 12, choose(in, {0x1000 * (i + 1), 0}, 0x8000), 4);
        put(at + 16, choose(in, {0x200, 0}, 0x1000), 4);
        put(at + 20, choose(in, {0x200 * (i + 1), 0}, 0x2000), 4);
        put(at + 36, in.ConsumeIntegral<std::uint32_t>(), 4);
    }
    return pe;
}

const char* const kOfQuantifiers[] = {"any", "all", "none", "1", "2", "50%"};
// Not "none": the reference library of Debian 12 (4.2.3) answers true for every "for none"
// loop that iterates at all, whatever its body; this engine gives the loop its meaning.
const char* const kLoopQuantifiers[] = {"any", "all", "2"};

std::string number(FuzzedDataProvider& in) { return std::to_string(in.ConsumeIntegralInRange(0, 12)); }

std::string condition(FuzzedDataProvider& in, int strings, int depth) {
    const std::string id = std::to_string(in.ConsumeIntegralInRange(0, strings - 1));
    switch (in.ConsumeIntegralInRange(0, depth > 2 ? 14 : 19)) {
        case 0: return "$s" + id;
        case 1: return "#s" + id + (in.ConsumeBool() ? " > " : " == ") + number(in);
        case 2: return "@s" + id + "[" + number(in) + "] < " + number(in);
        case 3: return "!s" + id + "[1] == " + number(in);
        case 4: return "$s" + id + " at " + number(in);
        case 5: return "$s" + id + " in (" + number(in) + ".." + number(in) + ")";
        case 6: return std::string(pick(in, kOfQuantifiers)) + " of them";
        case 7: return "for any of them : ($ at " + number(in) + ")";
        case 8: return "for all of them : (# > " + number(in) + ")";
        case 9: return "filesize < " + number(in);
        case 10: return in.ConsumeBool() ? "uint8(" + number(in) + ") == 0x61" : peCondition(in);
        case 11: return "uint16(" + number(in) + ") & 0xff00 == 0x6200";
        case 12:
            switch (in.ConsumeIntegralInRange(0, 2)) {
                case 0: return "int8(" + number(in) + ") < 0x62";
                // Ranges of the file: inside, cut at its end, past it.
                case 1:
                    return "hash.checksum32(" + number(in) + ", " + number(in) +
                           ") > " + std::to_string(in.ConsumeIntegralInRange(0, 400));
                default: return "math.entropy(" + number(in) + ", " + number(in) + ") >= 1.0";
            }
        case 13: return "for all i in (1..#s" + id + ") : (@s" + id + "[i] > " + number(in) + ")";
        case 14: return in.ConsumeBool() ? "true" : "(" + number(in) + " \\ (filesize - " + number(in) + ") == 1)";
        case 15:
        case 16: return "not " + condition(in, strings, depth + 1);
        case 17: return "(" + condition(in, strings, depth + 1) + " and " + condition(in, strings, depth + 1) + ")";
        case 18: return "(" + condition(in, strings, depth + 1) + " or " + condition(in, strings, depth + 1) + ")";
        default:
            return "for " + std::string(pick(in, kLoopQuantifiers)) + " i in (0.." +
                   number(in) + ") : (uint8(i) == 0x61 or $s" + id + " at i)";
    }
}

// Both engines' compiled forms of one rule text. Compiling is most of an execution
// (the reference library's compiler alone sets up megabytes), and a mutation often
// changes only the content, so the last few rules are kept.
struct CompiledPair {
    std::string rule;
    bool loaded = false;  // both engines took the rule
    quillvarden::yara::YaraRuleSet ours;
    quillvarden::test::ReferenceYara reference;
};

const CompiledPair& compiled(const std::string& rule) {
    using namespace quillvarden;
    static std::deque<std::unique_ptr<CompiledPair>> recent;
    for (const auto& pair : recent) {
        if (pair->rule == rule) return *pair;
    }
    auto pair = std::make_unique<CompiledPair>();
    pair->rule = rule;
    if (pair->ours.addFile(yara::parseRuleFile(rule)) == 1 && pair->reference.add(rule, "ns0")) {
        pair->ours.build();
        pair->reference.finish();
        pair->loaded = true;
    }
    recent.push_back(std::move(pair));
    if (recent.size() > 16) recent.pop_front();
    return *recent.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillvarden;
    FuzzedDataProvider in(data, size);
    const std::string headers = in.ConsumeIntegralInRange(0, 2) == 0 ? peHeaders(in) : "";
    const int strings = in.ConsumeIntegralInRange(1, 3);
    std::string rule = "import \"hash\" import \"math\" import \"pe\" rule r { strings:";
    for (int i = 0; i < strings; ++i) {
        rule += " $s" + std::to_string(i) + " = ";
        switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0: rule += textString(in); break;
            case 1: rule += hexString(in); break;
            default: rule += regexString(in); break;
        }
    }
    // Every string referenced, as the language requires; then a generated condition.
    rule += " condition: (any of them or true) and " + condition(in, strings, 0) + " }";
    const std::string content = headers + in.ConsumeRemainingBytesAsString();

    const CompiledPair& pair = compiled(rule);
    if (!pair.loaded) return 0;
    yara::ScanInput input;
    input.data = reinterpret_cast<const std::uint8_t*>(content.data());
    input.size = content.size();
    input.fileSize = content.size();
    const bool mine = !pair.ours.scan(input).empty();
    const bool theirs = !pair.reference.scan(input.data, input.size, {}).empty();
    // The import hash, compared by value: rules compare it with a literal.
    if (!headers.empty()) {
        yara::ModuleScan scan(input.data, input.size, input.size, nullptr);
        const std::optional<std::string>& hash = scan.image().importHash();
        if (scan.isPe() && hash && !scan.image().imports().empty()) {
            test::ReferenceYara reference;
            if (!reference.add("import \"pe\" rule h { condition: pe.imphash() == \"" + *hash + "\" }", "ns0")) std::abort();
            reference.finish();
            if (reference.scan(input.data, input.size, {}).empty()) {
                std::fprintf(stderr, "import hash differs (this engine %s) on %zu bytes:", hash->c_str(), content.size());
                for (unsigned char c : content) std::fprintf(stderr, " %02x", c);
                std::fprintf(stderr, "\n");
                std::abort();
            }
        }
    }
    if (mine != theirs) {
        std::fprintf(stderr, "verdicts differ (this engine %d, the reference %d) for:\n%s\non %zu bytes:", mine, theirs,
                     rule.c_str(), content.size());
        for (unsigned char c : content) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
        std::abort();
    }
    return 0;
}

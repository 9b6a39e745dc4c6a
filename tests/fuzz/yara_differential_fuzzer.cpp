// A rule made from the input by a small grammar of the rule language (strings with
// modifiers, hex strings with jumps and alternatives, regular expressions, conditions
// over them), and content from the rest: where both this engine and the reference
// library load the rule, their verdicts must be the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/rule_set.h"
#include "tests/oracle/reference_yara.h"

namespace {

template <std::size_t N>
const char* pick(FuzzedDataProvider& in, const char* const (&options)[N]) {
    return options[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

const char* const kWords[] = {"ab", "abc", "MZ", "xyz", "a b", "Ab", "zz", "cmd", "\\x00\\x01", "b\\\"c", "ba"};
const char* const kHexParts[] = {"61", "62", "?1", "6?", "??", "[1-2]", "[0-1]", "( 61 | 62 )", "63", "00", "[2]",
                                 "( 61 62 | 63 )", "~61", "[1-]"};
const char* const kRegexParts[] = {"a", "b", "[ab]", "a+", "b*", "(a|b)", "ab?", ".", "x{1,2}", "\\d", "[^a]", "c",
                                   "\\w", "a{2}", "(ab)+", "\\x00", "b{,2}"};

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
    const char* const kModifiers[] = {"", " wide", " nocase", " fullword", " ascii wide", " private"};
    return s + pick(in, kModifiers);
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
        case 10: return "uint8(" + number(in) + ") == 0x61";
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
    const int strings = in.ConsumeIntegralInRange(1, 3);
    std::string rule = "import \"hash\" import \"math\" rule r { strings:";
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
    const std::string content = in.ConsumeRemainingBytesAsString();

    const CompiledPair& pair = compiled(rule);
    if (!pair.loaded) return 0;
    yara::ScanInput input;
    input.data = reinterpret_cast<const std::uint8_t*>(content.data());
    input.size = content.size();
    input.fileSize = content.size();
    const bool mine = !pair.ours.scan(input).empty();
    const bool theirs = !pair.reference.scan(input.data, input.size, {}).empty();
    if (mine != theirs) {
        std::fprintf(stderr, "verdicts differ (this engine %d, the reference %d) for:\n%s\non %zu bytes:", mine, theirs,
                     rule.c_str(), content.size());
        for (unsigned char c : content) std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
        std::abort();
    }
    return 0;
}

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ascii_text.h"
#include "ruleengine/yara/parser.h"
#include "ruleengine/yara/regex.h"
#include "ruleengine/yara/rule_set.h"
#include "tests/ruleengine/yara_cases.h"

namespace quillvarden::yara {
namespace {

YaraRuleSet compile(const std::string& text) {
    YaraRuleSet set;
    set.addFile(parseRuleFile(text));
    set.build();
    return set;
}

std::string matchingNames(const YaraRuleSet& set, const std::string& content, std::uint64_t fileSize,
                          const std::string& path = "/home/u/dl/setup.exe") {
    ScanInput input;
    input.data = reinterpret_cast<const std::uint8_t*>(content.data());
    input.size = content.size();
    input.fileSize = fileSize;
    input.filePath = path;
    input.fileName = path.substr(path.rfind('/') + 1);
    const std::size_t dot = input.fileName.rfind('.');
    input.extension = dot == std::string::npos ? "" : input.fileName.substr(dot);
    std::string names;
    for (const RuleMatch& match : set.scan(input)) names += (names.empty() ? "" : " ") + match.name;
    return names;
}

std::string matchingNames(const YaraRuleSet& set, const std::string& content) {
    return matchingNames(set, content, content.size());
}

TEST(YaraRules, AgreeWithTheReferenceOnEveryCase) {
    for (const test::YaraCase& c : test::yaraCases()) {
        const YaraRuleSet set = compile(c.rules);
        for (const SkippedRule& skipped : set.skipped()) ADD_FAILURE() << c.title << ": skipped " << skipped.name << ": " << skipped.reason;
        EXPECT_EQ(matchingNames(set, c.content), c.matching) << c.title;
    }
}

TEST(YaraRules, ForNoneMeansNoIterationHolds) {
    // The reference library of Debian 12 (4.2.3) answers true for each of these loops
    // as soon as it iterates; the loop's meaning is kept here.
    const YaraRuleSet set = compile(
        "rule range_hit { condition: for none i in (0..6) : (uint8(i) == 0x61) }\n"
        "rule range_miss { condition: for none i in (0..2) : (i == 9) }\n"
        "rule enum_hit { condition: for none i in (1, 2) : (i == 1) }\n"
        "rule of_hit { strings: $a = \"ab\" condition: for none of ($a) : (# > 0) }");
    EXPECT_EQ(matchingNames(set, "s;ed-abcab"), "range_miss");
}

TEST(YaraRules, AFixedJumpThenAnUnboundedOneAddUp) {
    // The reference library of Debian 12 fails an assertion on these; read as one jump.
    const YaraRuleSet set = compile(
        "rule fixed_open { strings: $a = { 61 [2] [1-] 62 } condition: $a }\n"
        "rule open_fixed_open { strings: $a = { 61 [1-] [2] [1-] 62 } condition: !a[1] == 6 }");
    EXPECT_EQ(matchingNames(set, std::string("aaab\0ab", 7)), "fixed_open");
    EXPECT_EQ(matchingNames(set, "a--b"), "");
    EXPECT_EQ(matchingNames(set, "xa----b"), "fixed_open open_fixed_open");
}

TEST(YaraRules, AnAsciiWideRegexFindsItsWideFormWhereTheAsciiFormFailsBeforeItsAtom) {
    // The reference library of Debian 12 tries the wide form only when the ascii form
    // fails after the atom (here "b"), so it misses these wide matches.
    const YaraRuleSet set = compile(
        "rule word_then_b { strings: $a = /\\wb/ ascii wide condition: $a }\n"
        "rule class_then_b { strings: $a = /[jk]b/ ascii wide nocase condition: #a == 2 }\n"
        "rule b_then_word { strings: $a = /b\\w/ ascii wide condition: $a }");
    EXPECT_EQ(matchingNames(set, std::string("-j\0b\0-", 6)), "word_then_b");
    EXPECT_EQ(matchingNames(set, std::string("kb j\0B\0", 8)), "word_then_b class_then_b");
    EXPECT_EQ(matchingNames(set, std::string("b\0j\0", 4)), "b_then_word");
}

TEST(YaraRules, AnImportHashThatCannotBeKnownStaysUndefinedForEveryRule) {
    // Ordinals of ws2_32.dll are named from a table this engine does not have; the hash,
    // taken once per file, is undefined for the second rule as for the first.
    const YaraRuleSet set = compile(
        "import \"pe\"\n"
        "rule first { condition: not (pe.imphash() == \"0\") }\n"
        "rule again { condition: not (pe.imphash() == \"0\") }\n"
        "rule still_read { condition: pe.imports(\"x.dll\", \"F\") }");
    EXPECT_EQ(matchingNames(set, test::peWithImports({{"ws2_32.dll", {"#4"}}, {"x.dll", {"F"}}})), "still_read");
    EXPECT_EQ(matchingNames(set, test::peWithImports({{"x.dll", {"F"}}})), "first again still_read");
}

TEST(YaraRules, ContentCapKeepsTheRealFilesize) {
    const YaraRuleSet set = compile(
        "rule big { condition: filesize > 3MB }\n"
        "rule tail { condition: uint8(filesize - 1) == 0 or true }\n"
        "rule beyond { condition: not (uint8(filesize - 1) == 0) }");
    // The content read is the head; reads past it are undefined, as past a file's end.
    EXPECT_EQ(matchingNames(set, "MZ", 4ull << 20), "big tail");

    // A digest or entropy of a range that runs past the head would be of other bytes
    // than the file's; within the head it is the head's.
    const YaraRuleSet ranges = compile(
        "import \"hash\"\nimport \"math\"\n"
        "rule whole { condition: hash.md5(0, filesize) == \"d41d8cd98f00b204e9800998ecf8427e\" or true }\n"
        "rule whole_known { condition: not (hash.md5(0, filesize) == \"\") }\n"
        "rule entropy_known { condition: not (math.entropy(0, filesize) < 0) }\n"
        "rule head { condition: hash.md5(0, 2) == \"ac6ad5d9b99757c3a878f2d275ace198\" and math.entropy(0, 2) == 1.0 }");
    EXPECT_EQ(matchingNames(ranges, "MZ", 4ull << 20), "whole head");
    EXPECT_EQ(matchingNames(ranges, "MZ"), "whole whole_known entropy_known head");
}

TEST(YaraRules, AtomsInAnyCaseFindOnlyExactMatches) {
    // The atom table folds case; a case-sensitive string must still see its own case.
    const YaraRuleSet set = compile(
        "rule lower { strings: $a = \"marker\" condition: $a }\n"
        "rule upper { strings: $a = \"MARKER\" condition: $a }\n"
        "rule hex { strings: $a = { 4D 41 52 4B 45 52 } condition: $a }");
    EXPECT_EQ(matchingNames(set, "a MARKER here"), "upper hex");
    EXPECT_EQ(matchingNames(set, "a marker here"), "lower");
}

TEST(YaraRules, ConditionsWithoutAHitAreStillEvaluated) {
    const YaraRuleSet set = compile(
        "rule absent { strings: $a = \"never\" condition: not $a }\n"
        "rule counted { strings: $a = \"never\" condition: #a == 0 and filesize > 0 }\n"
        "rule header_or { strings: $a = \"never\" condition: $a or uint8(0) == 0x41 }\n"
        "rule needs { strings: $a = \"never\" condition: $a and uint8(0) == 0x41 }");
    EXPECT_EQ(matchingNames(set, "A file"), "absent counted header_or");
}

TEST(YaraRules, AStringKeepsItsFirstMillionMatchesAsTheReferenceDoes) {
    // Past the cap a string's rules are evaluated on the matches kept, and the string is
    // named; one with exactly as many is not.
    const YaraRuleSet set = compile(
        "rule counted { strings: $a = \"ab\" condition: #a == 1000000 }\n"
        "rule more { strings: $a = \"ab\" condition: #a > 1000000 }\n"
        "rule last_kept { strings: $a = \"ab\" condition: @a[1000000] == 1999998 }\n"
        "rule in_range { strings: $a = \"ab\" condition: $a in (1999990..1999998) and not $a in (2000000..4000000) }\n"
        "rule at_loop { strings: $a = \"ab\" condition: for all i in (0..99999) : ($a at i * 2) }\n"
        "rule wide_first { strings: $w = \"ab\" ascii wide condition: #w == 1000000 and @w[1] == 0 and @w[2] == 4 }\n"
        "rule exactly { strings: $c = \"cd\" condition: #c == 1000000 }");
    std::string content;
    for (int i = 0; i < 1500000; ++i) content += "ab";
    for (int i = 0; i < 1000000; ++i) content += "cd";
    EXPECT_EQ(matchingNames(set, content), "counted last_kept in_range at_loop exactly");
    // A wide match first: the first million offsets of both forms together.
    const std::string wide = std::string("a\0b\0", 4) + content;
    EXPECT_EQ(matchingNames(set, wide), "counted wide_first exactly");

    ScanInput input;
    input.data = reinterpret_cast<const std::uint8_t*>(content.data());
    input.size = input.fileSize = content.size();
    std::vector<CappedMatches> capped;
    set.scan(input, &capped);
    std::vector<std::string> named;
    for (const CappedMatches& c : capped) named.push_back(c.rule + " $" + c.string);
    EXPECT_EQ(named, (std::vector<std::string>{"counted $a", "more $a", "last_kept $a", "in_range $a", "at_loop $a",
                                               "wide_first $w"}));
}

TEST(YaraRules, RulesAreSkippedWithAReason) {
    struct Case {
        const char* rule;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"import \"elf\" rule r { condition: elf.type == 1 }", "不支持的模块 elf"},
        {"import \"pe\" rule r { condition: pe.number_of_signatures > 0 }", "不支持的模块功能"},
        {"rule r { condition: pe.is_pe }", "未导入模块 pe"},
        {"rule r { strings: $a = \"x\" condition: $b }", "未定义的字符串 $b"},
        {"rule r { strings: $a = \"x\" $b = \"y\" condition: $a }", "未使用的字符串 $b"},
        {"rule r { condition: entrypoint == 0 }", "entrypoint"},
        {"rule r { condition: unknown_rule }", "未知的标识符 unknown_rule"},
        {"rule r { strings: $a = { 4D [1-2] } condition: $a }", "$a"},
        {"rule r { strings: $a = { 4D [0-x] 5A } condition: $a }", "$a"},
        {"rule r { strings: $a = /(?=x)y/ condition: $a }", "$a"},
        {"rule r { strings: $a = \"x\" xor nocase condition: $a }", "xor"},
        {"rule r { strings: $a = \"abc\" base64 fullword condition: $a }", "base64"},
        {"rule r { strings: $a = \"x\" condition: for 50% i in (1..2) : ($a) }", "百分比"},
        {"rule r { condition: defined filesize }", "defined"},
        {"rule r { condition: ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((true)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))) }",
         "嵌套过深"},
        {"rule r { condition: true", "缺少"},
        {"rule r { condition: filesize < 88888888888888MB }", "number too large"},
        {"rule r { condition: filesize < 9300000000000000000 }", "number too large"},
    };
    for (const Case& c : cases) {
        const ParsedFile parsed = parseRuleFile(c.rule);
        YaraRuleSet set;
        set.addFile(parseRuleFile(c.rule));
        ASSERT_EQ(set.ruleCount(), 0u) << c.rule;
        ASSERT_FALSE(set.skipped().empty()) << c.rule;
        // Text that cannot be read at all also ends the rule it stood in.
        const bool said = std::any_of(set.skipped().begin(), set.skipped().end(), [&](const auto& skipped) {
            return skipped.reason.find(c.reasonPart) != std::string::npos;
        });
        EXPECT_TRUE(said) << c.rule << " -> " << set.skipped()[0].reason;
    }
}

TEST(YaraRules, OneBadRuleDoesNotTakeItsNeighboursOrDependants) {
    YaraRuleSet set;
    const std::size_t added = set.addFile(parseRuleFile(
        "rule good1 { condition: true }\n"
        "rule bad { strings: $a = /(?<=x)/ condition: $a }\n"
        "rule uses_bad { condition: bad }\n"
        "rule good2 { strings: $a = \"q\" condition: $a }"));
    set.build();
    EXPECT_EQ(added, 2u);
    ASSERT_EQ(set.skipped().size(), 2u);
    EXPECT_EQ(set.skipped()[1].name, "uses_bad");
    EXPECT_EQ(matchingNames(set, "q"), "good1 good2");
}

TEST(YaraRules, EachFileIsANamespaceOfItsOwn) {
    YaraRuleSet set;
    set.addFile(parseRuleFile("global rule tiny { condition: filesize < 3 } rule a { condition: true }"));
    set.addFile(parseRuleFile("rule a { condition: true } rule b { condition: a }"));
    set.build();
    EXPECT_EQ(matchingNames(set, "longer"), "a b");
    EXPECT_EQ(matchingNames(set, "ab"), "tiny a a b");
}

TEST(YaraRules, MetadataGivesDescriptionAndSeverity) {
    const YaraRuleSet set = compile(
        "rule r : tag1 tag2 { meta: description = \"说明\" severity = \"medium\" n = -1 b = true\n"
        " condition: true }\n"
        "rule plain { condition: true }");
    ScanInput input;
    const auto matches = set.scan(input);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].description, "说明");
    EXPECT_EQ(matches[0].severity, 1);
    EXPECT_EQ(matches[1].description, "plain");
    EXPECT_EQ(matches[1].severity, 2);
}

TEST(YaraRules, HostileInputsEndCleanly) {
    // A hex string whose jumps could be tried in very many ways, a regex that
    // backtracks, and a loop over a huge range: each ends, without a verdict
    // that was not reached.
    const YaraRuleSet set = compile(
        "rule jumps { strings: $a = { 41 [0-50] 41 [0-50] 41 [0-50] 41 [0-50] 42 } condition: $a }\n"
        "rule backtrack { strings: $a = /(a+)+c/ condition: $a }\n"
        "rule loop { condition: for any i in (0..0x7fffffffffffffff) : (i == -1) }");
    const std::string content = std::string(100000, 'A') + std::string(100000, 'a');
    EXPECT_EQ(matchingNames(set, content), "");
}

// An expression whose every match begins with its literal is tried only where the
// literal is: the matches must be those of a search through all of the content.
TEST(YaraRegex, TriedWhereTheirLiteralIsOnlyWhenEveryMatchBeginsWithIt) {
    struct Case {
        const char* source;
        bool nocase, wide;
        bool startsWithLiteral;
    };
    const Case cases[] = {
        {"abc+", false, false, true},      {"abc?d", false, false, true},   {"abc*", false, false, true},
        {"abc{0,2}", false, false, true},  {"abc{,2}", false, false, true}, {"abc+?", false, false, true},
        {"ab(c|d)e", false, false, true},  {"abc$", false, false, true},    {"AbC", true, false, true},
        {"abc*", false, true, true},       {"ab|cd", false, false, false},  {"(ab)cd", false, false, false},
        {"^abc", false, false, false},     {"\\babc", false, false, false}, {"[a]bcd", false, false, false},
        {"x.abcd", false, false, false},
    };
    const std::string contents[] = {"abcabccabdeab abcc abddd", "xabcccd ABC aBcD abde abc",
                                    std::string("a\0b\0c\0c\0d\0a\0b\0", 14), "xyabcdabcd abc"};
    for (const Case& c : cases) {
        std::string why;
        Regex::Options options;
        options.nocase = c.nocase;
        options.wide = c.wide;
        const auto regex = Regex::compile(c.source, options, why);
        ASSERT_NE(regex, nullptr) << c.source << ": " << why;
        EXPECT_EQ(regex->literalStartsMatch(), c.startsWithLiteral) << c.source;
        if (!regex->literalStartsMatch()) continue;
        const std::string& literal = regex->requiredLiteral();
        for (const std::string& content : contents) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
            using Matches = std::vector<std::pair<std::size_t, std::size_t>>;
            Matches searched, tried;
            regex->findAll(data, content.size(), 0, content.size(), [&](std::size_t at, std::size_t length) {
                searched.emplace_back(at, length);
                return true;
            });
            std::vector<std::size_t> starts;  // where the literal is, in any case (as atoms are found)
            for (std::size_t at = 0; at + literal.size() <= content.size(); ++at) {
                if (equalsIgnoreAsciiCase(std::string_view(content).substr(at, literal.size()), literal)) {
                    starts.push_back(at);
                }
            }
            regex->findAt(data, content.size(), starts, [&](std::size_t at, std::size_t length) {
                tried.emplace_back(at, length);
                return true;
            });
            EXPECT_EQ(tried, searched) << c.source << " on " << content;
        }
    }
    // "(*" is a verb of the regex library, no group of the language.
    std::string why;
    EXPECT_EQ(Regex::compile("ab(*COMMIT)x", {}, why), nullptr);
}

}  // namespace
}  // namespace quillvarden::yara

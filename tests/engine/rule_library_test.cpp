/*
 * Exercises the rule library a DetectionEngine matches with: its 13 built-in rules, rules parsed
 * from text or loaded from .yar/.yara trees, and reset() back to the built-ins. It also covers the
 * startup wiring that builds a library from base directories and words the summary and
 * skipped-rule lines. ruleText renders numbered rules, each with its own marker string, so a test
 * can add rules and probe each one by content. EngineWithLibrary gives the engine a shared library
 * that the test keeps a handle on, so rules the test adds later reach the engine's next
 * matchRules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "ruleengine/hidden_text.h"
#include "server/startup_wiring.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Both %d take the same n, so ruleText(2) yields rule Local_2 matching the text "local-marker-2".
const char* kRule =
    "rule Local_%d { meta: severity = \"low\"\n strings:\n $a = \"local-marker-%d\"\n condition: $a }\n";

std::string ruleText(int n) {
    // The buffer holds the template plus two short numbers; snprintf truncates any longer output
    // instead of writing past it.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, kRule, n, n);
    return buffer;
}

// An engine matching with a library the test still holds and adds to.
struct EngineWithLibrary {
    // The engine receives the same shared_ptr the struct keeps, so both refer to one library
    // object.
    EngineWithLibrary() { engine.replaceLibrary(library); }
    std::shared_ptr<DetectionLibrary> library = std::make_shared<DetectionLibrary>();
    DetectionEngine engine;
};

TEST(RuleLibrary, BuiltinsLeadAndReseedingDropsLoadedRules) {
    EngineWithLibrary held;
    DetectionEngine& engine = held.engine;
    RuleLibrary& rules = held.library->rules;
    ASSERT_EQ(rules.ruleCount(), 13u);
    // parseRules returns the number of rules it added, so the count grows from 13 built-ins to 15.
    EXPECT_EQ(rules.parseRules(ruleText(1) + ruleText(2)), 2u);
    EXPECT_EQ(rules.ruleCount(), 15u);
    // The input holds the Local_2 marker and text that the built-in CoinMiner.Generic rule
    // matches. The built-in rule's record comes first, then the loaded rule's.
    const auto records = engine.matchRules("C:\\x.bin", bytesOf(hide("local-marker-2 and xmrig").reveal()));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ruleName, "CoinMiner.Generic");
    EXPECT_EQ(records[1].ruleName, "Local_2");
    EXPECT_EQ(records[1].severity, Severity::Low);

    // reset() drops loaded rules, and the engine shares this library, so its next match no longer
    // finds the marker.
    rules.reset();
    EXPECT_EQ(rules.ruleCount(), 13u);
    EXPECT_TRUE(engine.matchRules("C:\\x.bin", bytesOf("local-marker-2")).empty());
}

TEST(RuleLibrary, DirectoryTreeLoadsYarAndYaraFilesOnly) {
    test::TempDir dir;
    dir.write("rules/a.yar", ruleText(1));
    dir.write("rules/sub/deeper/b.YARA", ruleText(2) + ruleText(3));
    dir.write("rules/c.yar.txt", ruleText(4));
    dir.write("rules/yar", ruleText(5));
    dir.write("rules/d.yara.bak", ruleText(6));
    EngineWithLibrary held;
    // The return value counts rules, not files. a.yar gives 1 and the nested b.YARA (extension
    // matched case-insensitively) gives 2, for 3; the .txt, .bak and bare "yar" files are ignored.
    // That makes 13 + 3 = 16.
    EXPECT_EQ(held.library->addRuleDirectory(dir.str() + "/rules"), 3);
    EXPECT_EQ(held.library->rules.ruleCount(), 16u);
    // A missing directory or file adds nothing and returns 0.
    EXPECT_EQ(held.library->addRuleDirectory(dir.str() + "/missing"), 0);
    EXPECT_EQ(held.library->rules.loadRuleFile(dir.str() + "/rules/missing.yar"), 0u);
    EXPECT_EQ(held.engine.matchRules("f", bytesOf("local-marker-3")).size(), 1u);
}

TEST(StartupLibraries, RulesBeforeSignaturesOncePerPathString) {
    test::TempDir dir;
    dir.write("base/rules/r.yar", ruleText(1));
    dir.write("base/signatures/s.hdb", std::string(64, 'a') + " Sig.A\n");
    const std::string base = dir.str() + "/base";
    // The same directory under two spellings is loaded twice: paths, not directories.
    const auto library = buildDetectionLibrary({base, base, base + "/."}, '/');
    EXPECT_EQ(library->externalRules, 2);
    EXPECT_EQ(library->externalHashes, 2);
    EXPECT_EQ(librarySummaryLine(*library),
              "[羽岚 Quillvarden] 检测库加载完成：规则 15 条(外部新增 2)，哈希 7 条(外部新增 2)");
    // Four file entries, two per load, with each base's rules file listed before its signature
    // file.
    ASSERT_EQ(library->files.size(), 4u);
    EXPECT_EQ(library->files[0].kind, "rules");
    EXPECT_EQ(library->files[1].kind, "signatures");

    EXPECT_EQ(librarySummaryLine(*buildDetectionLibrary({dir.str() + "/none"}, '/')),
              "[羽岚 Quillvarden] 检测库加载完成：规则 13 条(外部新增 0)，哈希 6 条(外部新增 0)");
}

TEST(RuleLibrary, RulesAddedAfterAScanJoinTheNextScanOnly) {
    EngineWithLibrary held;
    DetectionEngine& engine = held.engine;
    held.library->rules.parseRules(ruleText(1));
    // Only Local_1 exists yet, so one of the two markers matches. After Local_2 is parsed, the
    // next call matches both.
    EXPECT_EQ(engine.matchRules("f", bytesOf("local-marker-1 local-marker-2")).size(), 1u);
    held.library->rules.parseRules(ruleText(2));
    EXPECT_EQ(held.library->rules.ruleCount(), 15u);
    EXPECT_EQ(engine.matchRules("f", bytesOf("local-marker-1 local-marker-2")).size(), 2u);
}

TEST(RuleLibrary, FilesizeIsTheRealSizeNotTheContentRead) {
    DetectionEngine engine;
    test::useLibraryWith(engine, {{"rule Big { condition: filesize > 2MB and uint16(0) == 0x5a4d }"}, {}});
    const std::vector<std::uint8_t> head = bytesOf("MZ");
    EXPECT_TRUE(engine.matchRules("f", head).empty());
    const auto records = engine.matchRules("f", head, 3ull * 1024 * 1024);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ruleName, "Big");
    EXPECT_EQ(records[0].type, ThreatType::YaraRule);
}

TEST(StartupLibraries, SkippedRulesAreReportedAfterTheSummary) {
    EngineWithLibrary held;
    DetectionEngine& engine = held.engine;
    // A library holding only built-ins has nothing skipped, so no line is produced.
    EXPECT_FALSE(skippedRulesLine(*engine.library()).has_value());
    held.library->rules.parseRules(
        "import \"elf\"\n"
        "rule Uses_Elf { condition: elf.type == 1 }\n"
        "rule Fine { strings: $a = \"x1\" condition: $a }\n"
        "rule Undefined_String { condition: $b }\n"
        "rule Deprecated { condition: entrypoint == 0 }\n"
        "rule Unused { strings: $a = \"x\" $b = \"y\" condition: $a }\n");
    // Of the five rules, only Fine is kept (13 + 1). The other four are skipped and named in the
    // report.
    EXPECT_EQ(held.library->rules.ruleCount(), 14u);
    const auto line = skippedRulesLine(*engine.library());
    ASSERT_TRUE(line.has_value());
    // rfind at position 0 is a prefix test. The line starts with the count and the first skipped
    // name, each name is followed by "(", and later names come after a full-width semicolon.
    EXPECT_EQ(line->rfind("[羽岚 Quillvarden] 已跳过 4 条无法准确评估的规则：Uses_Elf(", 0), 0u) << *line;
    EXPECT_NE(line->find("；Undefined_String("), std::string::npos) << *line;
    EXPECT_NE(line->find("；Deprecated("), std::string::npos) << *line;
    EXPECT_EQ(line->find("Unused("), std::string::npos) << *line;
    // Only three names are listed, so the fourth skipped rule, Unused, is absent. The line then
    // ends with " 等": a space plus a 3-byte UTF-8 character, hence the last 4 bytes.
    EXPECT_EQ(line->substr(line->size() - 4), " 等") << *line;
}

TEST(StartupLibraries, Bases) {
    // The bases are the current directory, "quillvarden", and the given folder two levels up
    // joined with the given separator. An empty folder drops the third.
    EXPECT_EQ(detectionLibraryBases("C:\\Q", '\\'), (std::vector<std::string>{".", "quillvarden", "C:\\Q\\..\\.."}));
    EXPECT_EQ(detectionLibraryBases("", '/'), (std::vector<std::string>{".", "quillvarden"}));
}

}  // namespace
}  // namespace quillvarden

/*
 * Tests for the detection library built from a folder of rule and signature files. The library
 * reports on each file it read: its kind, its entries, its size, its change time, its digest, any
 * error and the entries it left out. Rules and hashes from readable files are still kept when a
 * sibling file fails. A built library is put into a DetectionEngine with replaceLibrary. Scans
 * that start after that call use it, while a library already held through a shared_ptr stays as it
 * was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/detection_library.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

// One rule that matches only when the marker text occurs, so a match can come only from this file
// and never from the engine's starting library.
const std::string kGood = "rule Marker_One { strings: $a = \"qv-library-marker-1\" condition: $a }\n";

// Finds a file's report by the end of its path, so the test does not depend on how the temp root
// or the separator is spelled. It returns a reference into library.files, so the library must
// outlive the reference. It throws when nothing matches, which fails the test at once.
const LibraryFileReport& reportNamed(const DetectionLibrary& library, const std::string& name) {
    for (const LibraryFileReport& file : library.files) {
        // Suffix test: a report path ".../base/rules/good.yar" has "good.yar" as its last 8
        // characters, so compare at offset size-8 is 0. The size check keeps that offset from
        // going negative.
        if (file.path.size() >= name.size() && file.path.compare(file.path.size() - name.size(), name.size(), name) == 0) {
            return file;
        }
    }
    throw std::runtime_error("no report for " + name);
}

// Each file says what it gave; one that gives nothing says why and takes nothing from
// the others.
TEST(DetectionLibrary, ReportsEveryFileAndKeepsTheRestWhenOneFails) {
    test::TempDir dir;
    dir.write("base/rules/good.yar", kGood);
    // Holds two syntax errors, so the whole file gives no rule and sets an error.
    dir.write("base/rules/broken.yar", "rule Broken { strings: $a = \"x\" condition: $a and and }\nrule {");
    // One rule here is left out and one is kept, so the file gives 1 entry with no error and lists
    // the left-out rule by name.
    dir.write("base/rules/partly.yara",
              "import \"elf\"\nrule Uses_Elf { condition: elf.type == 1 }\n"
              "rule Fine_Two { strings: $a = \"qv-library-marker-2\" condition: $a }\n");
    // A comment line, one 64-character digest with a name, one line that is no digest, and one
    // blank line: 1 entry and 1 skipped entry.
    dir.write("base/signatures/list.sha256",
              "# comment\n" + std::string(64, 'b') + " Sig.B\nnot a digest at all\n\n");
    // An empty signature file is reported as an error rather than passed over quietly.
    dir.write("base/signatures/empty.hdb", "");
    // The second argument is the path separator used to join the root with the files found under
    // it.
    const auto library = buildDetectionLibrary({dir.str() + "/base"}, '/');

    const LibraryFileReport& good = reportNamed(*library, "good.yar");
    EXPECT_EQ(good.kind, "rules");
    EXPECT_EQ(good.entries, 1u);
    EXPECT_TRUE(good.error.empty());
    EXPECT_EQ(good.size, kGood.size());
    EXPECT_GT(good.modifiedAtMs, 1600000000000);  // milliseconds since 1970, not another epoch
    EXPECT_EQ(good.sha256.size(), 64u);

    const LibraryFileReport& broken = reportNamed(*library, "broken.yar");
    EXPECT_EQ(broken.entries, 0u);
    EXPECT_FALSE(broken.error.empty());

    const LibraryFileReport& partly = reportNamed(*library, "partly.yara");
    EXPECT_EQ(partly.entries, 1u);
    EXPECT_TRUE(partly.error.empty());
    ASSERT_EQ(partly.skipped.size(), 1u);
    EXPECT_EQ(partly.skipped[0].name, "Uses_Elf");

    const LibraryFileReport& list = reportNamed(*library, "list.sha256");
    EXPECT_EQ(list.kind, "signatures");
    EXPECT_EQ(list.entries, 1u);
    ASSERT_EQ(list.skipped.size(), 1u);
    EXPECT_EQ(list.skippedEntries, 1u) << "the line that is no digest; not the comment or the blank line";
    // rfind with position 0 succeeds only at the start, so this checks that the reason begins with
    // the count of lines left out.
    EXPECT_EQ(list.skipped[0].reason.rfind("1 行", 0), 0u);
    EXPECT_FALSE(reportNamed(*library, "empty.hdb").error.empty());

    // 2 is Marker_One from good.yar plus Fine_Two from partly.yara. Broken.yar and Uses_Elf add
    // nothing.
    EXPECT_EQ(library->externalRules, 2);
    EXPECT_EQ(library->externalHashes, 1);
    DetectionEngine engine;
    engine.replaceLibrary(library);
    const std::string both = "qv-library-marker-1 qv-library-marker-2";
    // Each marker can match only its own rule, so 2 results show that the good file and the partly
    // good file both reached the engine.
    EXPECT_EQ(engine.matchRules("f", {both.begin(), both.end()}).size(), 2u);
}

// Each reason maps to its fixed leading phrase. The particular part is dropped: a module name, an
// identifier, a string name, a line number with its text, or a quoted word. Reasons that carry no
// particular map to themselves.
TEST(DetectionLibrary, SkipReasonsGroupWithoutTheirParticulars) {
    const struct {
        const char* reason;
        const char* group;
    } cases[] = {
        {"不支持的模块 math", "不支持的模块"},
        {"未知的标识符 pe.foo", "未知的标识符"},
        {"未定义的字符串 $b", "未定义的字符串"},
        {"无法解析的规则文本（第 3 行）：}", "无法解析的规则文本"},
        {"表达式中出现了 “and”", "表达式中出现了"},
        {"不支持 defined 运算符", "不支持 defined 运算符"},
        {"不支持已弃用的 entrypoint", "不支持已弃用的 entrypoint"},
    };
    for (const auto& c : cases) EXPECT_EQ(skipReasonGroup(c.reason), c.group) << c.reason;
}

// A scan takes the library in place when it begins a file; a library put in place
// later is used by the files after it, and the one a scan still holds stays whole.
TEST(DetectionLibrary, ReplacingItChangesLaterScansOnly) {
    test::TempDir dir;
    const std::string file = test::TempDir::toUtf8(dir.write("sample.js", "var a = \"qv-library-marker-1\";"));
    DetectionEngine engine;
    // Keeps the starting library alive past the replacement, so the test can check later that it
    // was left as it was.
    const std::shared_ptr<const DetectionLibrary> before = engine.library();
    // The starting library has no rule for the marker, so this first scan finds nothing.
    EXPECT_TRUE(engine.scanFile(file).empty());
    const std::uint64_t generation = engine.verdictGeneration();

    dir.write("base/rules/good.yar", kGood);
    engine.replaceLibrary(buildDetectionLibrary({dir.str() + "/base"}, '/'));
    const auto records = engine.scanFile(file);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ruleName, "Marker_One");
    // replaceLibrary must bump the generation so that verdicts cached under the old library are
    // taken again.
    EXPECT_NE(engine.verdictGeneration(), generation) << "verdicts kept elsewhere must be taken again";
    // 13 is the starting library's rule count. The count is unchanged after the replacement, so a
    // library is swapped as a whole and never edited in place.
    EXPECT_EQ(before->rules.ruleCount(), 13u) << "the library a scan held is unchanged";
}

}  // namespace
}  // namespace quillvarden

/*
 * Tests analyzePeImage, the PE heuristic scorer, on images built by PeBuilder. Each case gives a
 * path and an image and checks the single record's score and severity, or that no record is made.
 * judge reads the score back out of the description, so the scoring table and the text format are
 * checked together. Packer section names, dense data in a packer section, the injection API names
 * and a temp-folder path each add to the score. Malformed headers must yield either no record or
 * only what can still be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pe_heuristics.h"
#include "platform/pe_image.h"
#include "ruleengine/hidden_text.h"
#include "tests/support/pe_builder.h"

namespace quillvarden {
namespace {

using test::PeBuilder;

// All 0x90 bytes have entropy zero, so a section made of kPlain never counts as dense; kDense is
// 8192 random bytes, close to 8 bits.
const std::vector<std::uint8_t> kPlain(1024, 0x90);
const std::vector<std::uint8_t> kDense = PeBuilder::randomBytes(8192);
using namespace std::string_literals;
// The API names are revealed at run time and written as text in the image's trailer, where the
// scorer finds them.
const std::string kAllThree = hide("VirtualAllocEx\0WriteProcessMemory\0CreateRemoteThread").reveal();
const std::string kTwo = hide("VirtualAllocEx\0WriteProcessMemory").reveal();
const std::string kNormalPath = "C:\\Program Files\\App\\app.exe";

struct Verdict {
    int score;  // 0: no record
    Severity severity;
};

// Returns the integer after the score marker in the first record's description; with no record the
// score is 0, and callers then ignore the severity.
Verdict judge(const std::string& path, const std::vector<std::uint8_t>& image) {
    const auto records = analyzePeImage(path, image);
    if (records.empty()) return {0, Severity::Low};
    const std::string& text = records[0].description;
    const auto open = text.find("得分 ") + std::string("得分 ").size();
    return {std::stoi(text.substr(open)), records[0].severity};
}

TEST(PeHeuristics, Scores) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::uint8_t> image;
        int score;
        Severity severity;
    };
    // Scores in the table: each packer section name adds 30, matched with its dot and exact case,
    // so six names give 180. A packer section with entropy 8.0 adds 25, while 7.0 adds nothing.
    // All three API names add 40. The two-name pair counts only inside a temp folder. A temp path
    // alone scores 0, but with a packer it lifts 30 to 40. Severity is Medium at 30, High at 40
    // and 55, and Critical from 60.
    const std::vector<Case> cases = {
        {"one packer section", kNormalPath, PeBuilder().section(".UPX0", kPlain).build(), 30, Severity::Medium},
        {"two packer sections", kNormalPath, PeBuilder().section(".UPX0", kPlain).section(".UPX1", kPlain).build(), 60,
         Severity::Critical},
        {"every packer name", kNormalPath,
         PeBuilder().section(".aspack", kPlain).section(".adata", kPlain).section(".nsp0", kPlain)
             .section(".vmp0", kPlain).section(".themida", kPlain).section(".packed", kPlain).build(), 180,
         Severity::Critical},
        {"no dot", kNormalPath, PeBuilder().section("UPX0", kPlain).build(), 0, Severity::Low},
        {"lower case", kNormalPath, PeBuilder().section(".upx0", kPlain).build(), 0, Severity::Low},
        {"eight-letter name", kNormalPath, PeBuilder().section(".themida", kPlain).build(), 30, Severity::Medium},
        {"packer with dense data", kNormalPath, PeBuilder().section(".UPX1", kDense).build(), 55, Severity::High},
        {"dense data alone", kNormalPath, PeBuilder().section(".text", kDense).build(), 0, Severity::Low},
        {"entropy 7.0 does not count", kNormalPath,
         PeBuilder().section(".UPX0", PeBuilder::evenBytes(128, 32)).build(), 30, Severity::Medium},
        {"entropy 8.0 counts", kNormalPath, PeBuilder().section(".UPX0", PeBuilder::evenBytes(256, 32)).build(), 55,
         Severity::High},
        {"three injection APIs", kNormalPath, PeBuilder().section(".text", kPlain).trailer(kAllThree).build(), 40,
         Severity::High},
        {"three APIs and a packer", kNormalPath,
         PeBuilder().section(".UPX0", kPlain).trailer(kAllThree).build(), 70, Severity::Critical},
        {"two APIs in a temp folder", "C:\\Users\\u\\AppData\\Local\\Temp\\a.exe",
         PeBuilder().section(".text", kPlain).trailer(kTwo).build(), 30, Severity::Medium},
        {"two APIs alone", kNormalPath, PeBuilder().section(".text", kPlain).trailer(kTwo).build(), 0, Severity::Low},
        {"remote thread without the pair", kNormalPath,
         PeBuilder().section(".UPX0", kPlain).trailer(hide("CreateRemoteThread WriteProcessMemory").reveal()).build(), 30,
         Severity::Medium},
        {"temp folder alone", "C:\\TEMP\\x.exe", PeBuilder().section(".text", kPlain).build(), 0, Severity::Low},
        {"packer in a Linux /tmp", "/tmp/x.exe", PeBuilder().section(".UPX0", kPlain).build(), 40, Severity::High},
        {"96 sections", kNormalPath,
         PeBuilder().section(".UPX0", kPlain).claimedSectionCount(96).trailer(std::string(8192, '\0')).build(), 30,
         Severity::Medium},
    };
    // Severity is compared only for cases that expect a record.
    for (const Case& c : cases) {
        const Verdict verdict = judge(c.path, c.image);
        EXPECT_EQ(verdict.score, c.score) << c.what;
        if (c.score) {
            EXPECT_EQ(verdict.severity, c.severity) << c.what;
        }
    }
}

TEST(PeHeuristics, RecordAndReasonsInOrder) {
    // 256 distinct byte values, sixteen of each, give an entropy of exactly 8.0.
    const auto image = PeBuilder().section(".UPX0", PeBuilder::evenBytes(256, 16)).section(".text", kPlain)
                           .trailer(kAllThree).build();
    const auto records = analyzePeImage("C:\\Windows\\Temp\\dropper.exe", image);
    // The total is 30 for the packer name, 25 for the dense packer section, 40 for the three APIs
    // and 10 for the temp path, which makes 105 and Critical. The reasons follow in that order,
    // and the .text section of plain bytes adds none.
    ASSERT_EQ(records.size(), 1u);
    const ThreatInfo& r = records[0];
    EXPECT_EQ(r.type, ThreatType::Heuristic);
    EXPECT_EQ(r.severity, Severity::Critical);
    EXPECT_EQ(r.ruleName, "PE.Heuristic.Suspicious");
    EXPECT_EQ(r.fileName, "dropper.exe");
    EXPECT_EQ(r.filePath, "C:\\Windows\\Temp\\dropper.exe");
    // Through a variable: an assertion's text is kept in the binary as written.
    const std::string expected =
        "PE 启发式检测命中(得分 105)：PE 节名 \".UPX0\" 为已知加壳器特征；节 \".UPX0\" 熵值过高(8.00)，疑似加密/压缩；" +
        hide("导入了进程注入 API 三件套(VirtualAllocEx+WriteProcessMemory+CreateRemoteThread)；PE 文件位于临时目录").reveal();
    EXPECT_EQ(r.description, expected);
    EXPECT_EQ(r.fileSize, 0u) << "the pipeline fills size and digest";
    EXPECT_GT(r.detectedAtMs, 0);

    const auto packerOnly = analyzePeImage("x.exe", PeBuilder().section(".UPX0", kPlain).build());
    ASSERT_EQ(packerOnly.size(), 1u);
    EXPECT_EQ(packerOnly[0].description, "PE 启发式检测命中(得分 30)：PE 节名 \".UPX0\" 为已知加壳器特征");
    EXPECT_EQ(packerOnly[0].fileName, "x.exe");
}

TEST(PeHeuristics, EntropyText) {
    // Two decimals by truncation, not rounding: 7.999999 gives "7.99", not "8.00".
    EXPECT_EQ(entropyText(7.534821), "7.53");
    EXPECT_EQ(entropyText(7.999999), "7.99");
    EXPECT_EQ(entropyText(8.0), "8.00");
    EXPECT_EQ(entropyText(7.2), "7.20");
    const auto even = PeBuilder::evenBytes(4, 10);
    // Four values, ten of each, give log2(4) = 2 bits; empty input gives 0.
    EXPECT_DOUBLE_EQ(platform::byteEntropy(even.data(), even.size()), 2.0);
    EXPECT_DOUBLE_EQ(platform::byteEntropy(nullptr, 0), 0.0);
}

TEST(PeHeuristics, MalformedImagesYieldNothingOrOnlyWhatCanBeChecked) {
    const auto packed = [] { return PeBuilder().section(".UPX0", kPlain).trailer(kAllThree); };
    auto truncate = [](std::vector<std::uint8_t> image, std::size_t size) {
        image.resize(size);
        return image;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        int score;
    };
    // A bad MZ, PE offset, PE signature or a section count of 97 gives no record. A bad section
    // table or raw data still scores what does not depend on them: 40 for the API names, or 30 for
    // a packer name whose data lies outside the content and so adds no entropy points.
    const std::vector<Case> cases = {
        {"shorter than 64 bytes", truncate(packed().build(), 63), 0},
        {"no MZ", [&] { auto i = packed().build(); i[0] = 'Z'; return i; }(), 0},
        {"PE offset past the end", packed().peHeaderOffset(0x7FFFFFF0).build(), 0},
        {"PE offset near 4 GiB", packed().peHeaderOffset(0xFFFFFFFF).build(), 0},
        {"PE header cut short", truncate(packed().build(), 0x80 + 20), 0},
        {"no PE signature", [&] { auto i = packed().build(); i[0x81] = 'X'; return i; }(), 0},
        {"97 sections", packed().claimedSectionCount(97).trailer(std::string(8192, '\0')).build(), 0},
        {"table claims more than the image", packed().claimedSectionCount(90).optionalHeaderSize(0xFFFF).build(), 40},
        {"raw data past the end", PeBuilder().section(".UPX1", kDense).firstRawOffset(0x7FFFFFFF).build(), 30},
        {"raw data ends past the content", truncate(PeBuilder().section(".UPX1", kDense).build(), 0x400 + 100), 30},
        {"no sections", PeBuilder().trailer(kAllThree).build(), 40},
        {"not an image", std::vector<std::uint8_t>(4096, 'A'), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(kNormalPath, c.image).score, c.score) << c.what;
}

}  // namespace
}  // namespace quillvarden

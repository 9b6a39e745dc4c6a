/*
 * Checks the JSON form of threat records and scan progress, and the in-memory threat list. Records
 * are written with keys in byte order and read back with fromJson, which falls back to defaults
 * for anything of the wrong shape. Enum labels cover out-of-range values too. The threat list
 * tests cover insertion order, duplicates and marking by exact path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json_text.h"
#include "records/scan_progress.h"
#include "records/threat_info.h"
#include "server/threat_list.h"

namespace quillvarden {
namespace {

// The casts allow values outside the enums, so the fallback labels can be tested.
ThreatInfo withEnums(int type, int severity) {
    ThreatInfo t;
    t.type = static_cast<ThreatType>(type);
    t.severity = static_cast<Severity>(severity);
    return t;
}

struct ThreatJsonCase {
    const char* name;
    ThreatInfo record;
    std::string expected;
};

TEST(ThreatInfoJson, SerialisesEveryMemberInKeyOrder) {
    ThreatInfo full;
    full.filePath = "C:\\样本\\病毒.exe";
    full.fileName = "病毒.exe";
    // The largest 64-bit value, to show that fileSize keeps its full width going to JSON and back.
    full.fileSize = 18446744073709551615ull;
    full.memberPath = "压缩包.zip/病毒.exe";
    full.sha256 = "ab";
    full.type = ThreatType::Eicar;
    full.severity = Severity::Critical;
    full.ruleName = "EICAR-Test-File";
    full.description = "EICAR 标准防病毒测试文件";
    // A negative time is kept as it is.
    full.detectedAtMs = -1;
    full.quarantined = true;
    full.gone = true;
    full.signatureStatus = "unsigned";
    full.aiSummary = "摘要";
    full.aiStory = "第一行\n第二行";
    full.aiSuggestions = {"一", "二"};
    full.storyBy = "model";

    // deleted and signerName are never set here, so both cases show them with their defaults.
    const std::vector<ThreatJsonCase> cases = {
        {"default record", ThreatInfo{},
         R"({"aiStory":"","aiSuggestions":[],"aiSummary":"","deleted":false,"description":"",)"
         R"("detectedAtMs":0,"fileName":"","filePath":"","fileSize":0,"gone":false,"memberPath":"","quarantined":false,)"
         R"("ruleName":"","severity":"Medium","severityCn":"中危","sha256":"","signatureStatus":"",)"
         R"("signerName":"","storyBy":"","type":"Suspicious","typeCn":"综合可疑"})"},
        {"every field, raw UTF-8, line feed escaped by JSON", full,
         R"({"aiStory":"第一行\n第二行","aiSuggestions":["一","二"],"aiSummary":"摘要","deleted":false,)"
         R"("description":"EICAR 标准防病毒测试文件","detectedAtMs":-1,"fileName":"病毒.exe",)"
         R"("filePath":"C:\\样本\\病毒.exe","fileSize":18446744073709551615,"gone":true,)"
         R"("memberPath":"压缩包.zip/病毒.exe","quarantined":true,)"
         R"("ruleName":"EICAR-Test-File","severity":"Critical","severityCn":"严重","sha256":"ab",)"
         R"("signatureStatus":"unsigned","signerName":"","storyBy":"model","type":"Eicar","typeCn":"EICAR 测试文件"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dumpCompact(c.record.toJson()), c.expected) << c.name;
        // Reading the output back must give a record equal to the input.
        EXPECT_EQ(ThreatInfo::fromJson(c.record.toJson()), c.record) << "read back: " << c.name;
    }
}

TEST(ThreatInfoJson, ReadingBackToleratesWhatIsNotARecord) {
    // A non-object gives a default record instead of throwing.
    EXPECT_EQ(ThreatInfo::fromJson(nlohmann::json::array()), ThreatInfo{});
    const ThreatInfo odd = ThreatInfo::fromJson(
        {{"filePath", 7}, {"severity", "Dire"}, {"type", "HashMatch"}, {"aiSuggestions", {"一", 2}}, {"fileSize", "x"}});
    // A wrong-typed field keeps its default, unknown severity text gives Medium, a valid type name
    // is still read, and the suggestion list keeps only its string entries.
    EXPECT_EQ(odd.filePath, "");
    EXPECT_EQ(odd.severity, Severity::Medium);
    EXPECT_EQ(odd.type, ThreatType::HashMatch);
    EXPECT_EQ(odd.aiSuggestions, std::vector<std::string>{"一"});
    EXPECT_EQ(odd.fileSize, 0u);
}

TEST(ThreatInfoJson, LabelsAreTotal) {
    struct Case {
        int type, severity;
        const char *typeLabel, *typeCn, *severityLabel, *severityCn;
    };
    // Type 4 and any out-of-range type read as Suspicious, and severity values outside 0 to 3 read
    // as Medium, so every int gets both labels.
    const Case cases[] = {
        {0, 0, "HashMatch", "哈希黑名单命中", "Low", "低危"},
        {1, 1, "YaraRule", "规则特征命中", "Medium", "中危"},
        {2, 2, "Heuristic", "PE 启发式检测", "High", "高危"},
        {3, 3, "Eicar", "EICAR 测试文件", "Critical", "严重"},
        {4, 4, "Suspicious", "综合可疑", "Medium", "中危"},
        {9, 7, "Suspicious", "综合可疑", "Medium", "中危"},
        {-1, -1, "Suspicious", "综合可疑", "Medium", "中危"},
    };
    for (const Case& c : cases) {
        const auto json = withEnums(c.type, c.severity).toJson();
        EXPECT_EQ(json["type"], c.typeLabel) << c.type;
        EXPECT_EQ(json["typeCn"], c.typeCn) << c.type;
        EXPECT_EQ(json["severity"], c.severityLabel) << c.severity;
        EXPECT_EQ(json["severityCn"], c.severityCn) << c.severity;
    }
}

TEST(ScanProgressJson, SerialisesSixMembersInKeyOrder) {
    EXPECT_EQ(dumpCompact(ScanProgress{}.toJson()),
              R"({"currentFile":"","running":false,"scannedFiles":0,"threatsFound":0,"totalFiles":0,"unreadableFiles":0})");
    // The aggregate order is totalFiles 12, scannedFiles 3, threatsFound 1, running, currentFile,
    // unreadableFiles 2, while the JSON lists them by key.
    const ScanProgress running{12, 3, 1, true, "/tmp/扫描/a.exe", 2};
    EXPECT_EQ(dumpCompact(running.toJson()),
              R"({"currentFile":"/tmp/扫描/a.exe","running":true,"scannedFiles":3,"threatsFound":1,"totalFiles":12,"unreadableFiles":2})");
}

class ThreatListTest : public ::testing::Test {
protected:
    ThreatList threats;
};

TEST_F(ThreatListTest, KeepsOrderAndDuplicatesAndMarksEveryExactMatch) {
    ThreatInfo a;
    a.filePath = "C:\\dl\\a.exe";
    ThreatInfo b;
    b.filePath = "C:\\dl\\b.exe";
    threats.add(a);
    threats.add(b);
    // a is added twice, and the list keeps both copies.
    threats.add(a);

    // Both copies of a match exactly, so two entries are marked.
    EXPECT_EQ(threats.markByPath("C:\\dl\\a.exe", ThreatList::Mark::Quarantined), 2u);
    // Another spelling of the same file marks nothing.
    EXPECT_EQ(threats.markByPath("c:/dl/b.exe", ThreatList::Mark::Deleted), 0u);
    EXPECT_EQ(threats.markByPath("C:\\dl\\b.exe", ThreatList::Mark::Deleted), 1u);

    // The snapshot keeps insertion order, duplicates included.
    const auto list = threats.snapshot();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].filePath, "C:\\dl\\a.exe");
    EXPECT_EQ(list[1].filePath, "C:\\dl\\b.exe");
    EXPECT_TRUE(list[0].quarantined && list[2].quarantined);
    EXPECT_FALSE(list[0].deleted);
    // Each mark sets only its own flag: deleted does not set quarantined, and quarantined does not
    // set deleted.
    EXPECT_TRUE(list[1].deleted && !list[1].quarantined);

    threats.clear();
    EXPECT_TRUE(threats.snapshot().empty());
}

}  // namespace
}  // namespace quillvarden

/*
 * Drives DetectionEngine::scanFile on files written into a temporary folder and checks which
 * detectors report, in what order, and what each ThreatInfo record carries. The fixture builds the
 * engine from settings whose signing check calls the member std::function signing, so a test can
 * change the verdict after construction. blacklist() adds a file's SHA-256 to a library that is
 * then installed into the engine. Tests cover unsigned files getting every detector, signed or
 * system-folder files getting only the hash match, a file replaced after it was read, the
 * narrator's wording, and how an unreadable file and an unknown status are reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "engine/file_hash.h"
#include "narrator/rule_narrator.h"
#include "platform/ascii_text.h"
#include "ruleengine/hidden_text.h"
#include "tests/support/engine_samples.h"
#include "tests/support/pe_builder.h"
#include "tests/support/test_engines.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

using namespace std::string_literals;

// An executable that the PE heuristics (packer section, 30) and two built-in rules
// (Mimikatz and Cobalt Strike strings) flag.
std::string suspiciousProgram() {
    // A 512-byte .UPX0 section of 0x90 bytes plus a trailer carrying both rule strings;
    // hide(...).reveal() keeps those strings out of the test binary's own bytes.
    const auto image = test::PeBuilder().section(".UPX0", std::vector<std::uint8_t>(512, 0x90))
                           .trailer(hide("sekurlsa::logonpasswords beacon.dll").reveal())
                           .build();
    return std::string(image.begin(), image.end());
}

// The expected order is hash match, then the two rules, then the PE heuristic. Tests compare whole
// vectors, so any reordering fails them.
const std::vector<std::string> kAllDetectors = {"HashMatch:Blacklisted", "YaraRule:HackTool.Mimikatz",
                                                "YaraRule:CobaltStrike.Beacon", "Heuristic:PE.Heuristic.Suspicious"};

std::vector<std::string> kinds(const std::vector<ThreatInfo>& records) {
    std::vector<std::string> out;
    // Each record becomes label:rule, for example HashMatch:Blacklisted, so a single vector
    // comparison checks both type and rule name.
    for (const auto& r : records) out.push_back(std::string(threatTypeLabel(r.type)) + ":" + r.ruleName);
    return out;
}

class AnalysisStageTest : public ::testing::Test {
protected:
    EngineSettings settings() {
        // The lambda calls signing through this at check time, so assigning signing later in a
        // test changes the verdict without rebuilding the engine.
        EngineSettings settings = test::settingsIn(dir, [this](const std::string& path) { return signing(path); });
        // Any file written under system/ in the temporary folder counts as a system file for the
        // engine.
        settings.systemFolders = std::vector<std::string>{foldPath(dir.str() + "/system/")};
        return settings;
    }
    std::string write(const std::string& name, const std::string& content) {
        return test::TempDir::toUtf8(dir.write(name, content));
    }
    // The file's digest joins the blacklist, as a signature file would put it there.
    void blacklist(const std::string& path) {
        // The digest is taken from the file as it is now, so this must follow write and precede
        // scanFile; 32 is SHA-256's length in bytes.
        blacklisted.digests.emplace_back(hashFile(path, "SHA256", 32), "Blacklisted");
        test::useLibraryWith(engine, blacklisted);
    }

    test::TempDir dir;
    // The default verdict is a default-constructed SigningVerdict, which the first test shows is
    // reported as unsigned with no signer.
    std::function<SigningVerdict(const std::string&)> signing = [](const std::string&) { return SigningVerdict{}; };
    // Declared after dir and signing because members initialize in declaration order, and
    // settings() uses both while this initializer runs.
    DetectionEngine engine{settings()};
    test::LibraryAdditions blacklisted;
};

TEST_F(AnalysisStageTest, UnsignedFileGetsEveryDetectorInOrder) {
    const std::string path = write("tools/agent.exe", suspiciousProgram());
    blacklist(path);
    const auto records = engine.scanFile(path);
    EXPECT_EQ(kinds(records), kAllDetectors);
    for (const ThreatInfo& r : records) {
        EXPECT_EQ(r.signatureStatus, "unsigned") << r.ruleName;
        EXPECT_EQ(r.signerName, "");
        EXPECT_EQ(r.fileSize, suspiciousProgram().size());
        EXPECT_EQ(r.sha256, hashFile(path, "SHA256", 32));
        EXPECT_EQ(r.aiSummary, "") << "no narrator, no narrative";
    }

    // The batch file's EICAR line and destructive del command give the EICAR record and a script
    // rule, but no hash match, since only agent.exe's digest was blacklisted.
    const std::string script = write("tools/run.bat", test::kEicar + hide("\r\ndel /f /s /q C:\\data").reveal());
    EXPECT_EQ(kinds(engine.scanFile(script)),
              (std::vector<std::string>{"Eicar:EICAR-Test-File", "YaraRule:Suspicious.BatchScript.Destructive"}));
}

TEST_F(AnalysisStageTest, SignedAndSystemFilesAreSparedTheCostlyAnalysis) {
    struct Case {
        const char* what;
        std::string name;
        SigningVerdict verdict;
        std::vector<std::string> kinds;
        std::string status;
    };
    // The system-folder case keeps the default unsigned verdict yet is spared like a trusted file.
    // An untrusted signature gets the full set, reported as untrusted and with its signer.
    const std::vector<Case> cases = {
        {"validly signed", "signed/agent.exe", {SignatureStatus::Trusted, "Acme Corp"}, {"HashMatch:Blacklisted"},
         "trusted"},
        {"system folder", "system/agent.exe", {}, {"HashMatch:Blacklisted"}, "unsigned"},
        {"invalid signature", "bad/agent.exe", {SignatureStatus::Untrusted, "Mallory"}, kAllDetectors, "untrusted"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, suspiciousProgram());
        blacklist(path);
        // The verdict is captured by value, so the lambda stays valid after this iteration's Case
        // is gone.
        signing = [verdict = c.verdict](const std::string&) { return verdict; };
        const auto records = engine.scanFile(path);
        EXPECT_EQ(kinds(records), c.kinds) << c.what;
        for (const ThreatInfo& r : records) {
            EXPECT_EQ(r.signatureStatus, c.status) << c.what;
            EXPECT_EQ(r.signerName, c.verdict.signer) << c.what;
        }
    }
}

TEST_F(AnalysisStageTest, ASignedFileSwappedInAfterTheReadDoesNotSpareWhatWasRead) {
    // The signature is checked by path after the content was read: an attacker who puts
    // a signed program in place for that moment must not hide the content read before.
    const std::string path = write("dl/agent.exe", suspiciousProgram());
    blacklist(path);
    // The check rewrites the file while it is being asked, so the trusted verdict belongs to
    // different content. The full record set and the unsigned status show that the verdict is not
    // applied to what was read before.
    signing = [&](const std::string&) {
        dir.write("dl/agent.exe", "MZ a validly signed program, for a moment");
        return SigningVerdict{SignatureStatus::Trusted, "Acme Corp"};
    };
    const auto records = engine.scanFile(path);
    EXPECT_EQ(kinds(records), kAllDetectors);
    for (const ThreatInfo& r : records) EXPECT_EQ(r.signatureStatus, "unsigned") << r.ruleName;
}

// A scan record tells what was found in the file, never an attack nobody saw; the
// EICAR file is told as the harmless test file it is.
TEST_F(AnalysisStageTest, EveryRecordIsToldAsWhatWasFoundInTheFile) {
    RuleNarrator narrator;
    // The engine gets only a pointer, so narrator must outlive the scans below.
    engine.setNarrator(&narrator);
    const std::string path = write("dl/miner.sh", hide("./xmrig --donate-level 0").reveal());
    const auto records = engine.scanFile(path);
    ASSERT_EQ(kinds(records), std::vector<std::string>{"YaraRule:CoinMiner.Generic"});
    const ThreatInfo& r = records[0];
    EXPECT_EQ(r.severity, Severity::High);
    EXPECT_EQ(r.aiSummary, "miner.sh：规则特征命中“CoinMiner.Generic”（高危）。");
    // rfind with position 0 is a prefix test: it yields 0 only when the story begins with the
    // expected sentence.
    EXPECT_EQ(r.aiStory.rfind("羽岚在扫描时检查了 " + path + " 的内容。它的内容与特征规则“CoinMiner.Generic”相符：", 0), 0u)
        << r.aiStory;
    ASSERT_FALSE(r.aiSuggestions.empty());
    EXPECT_EQ(r.aiSuggestions.front(), "隔离该文件：隔离后它无法运行，需要时可以从隔离区恢复");

    const auto eicar = engine.scanFile(write("dl/eicar.com", test::kEicar));
    // The plain EICAR file yields two records, and each must be worded as the harmless test file.
    ASSERT_EQ(eicar.size(), 2u);
    for (const ThreatInfo& record : eicar) {
        EXPECT_NE(record.aiSummary.find("EICAR 防病毒测试文件"), std::string::npos) << record.ruleName;
        EXPECT_NE(record.aiSummary.find("不含任何恶意代码"), std::string::npos) << record.ruleName;
    }
    // Words of an attack chain have no place in what a scan tells of a file.
    for (const ThreatInfo& record : {r, eicar[0], eicar[1]}) {
        std::string all = record.aiSummary + record.aiStory;
        for (const std::string& s : record.aiSuggestions) all += s;
        for (const char* word : {"攻击链", "钓鱼", "C2", "网络中隔离", "落地"}) {
            EXPECT_EQ(all.find(word), std::string::npos) << word << " in: " << all;
        }
    }
}

TEST(AnalysisStageSystem, UnreadableFilesAreUnsignedForTheSystemCheck) {
    // An empty path, which cannot be read, gives Unsigned rather than an error.
    EXPECT_EQ(systemSigningVerdict("").status, SignatureStatus::Unsigned);
    // The status value 9, cast in directly, still prints as unsigned.
    EXPECT_EQ(std::string(signatureStatusText(static_cast<SignatureStatus>(9))), "unsigned");
}

}  // namespace
}  // namespace quillvarden

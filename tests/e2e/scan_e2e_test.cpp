/*
 * Exercises the running program through its HTTP API from start to finish. Each test writes sample
 * files under a fresh data folder, opens an event stream, posts a scan and waits for scan_done. It
 * then checks the streamed events, the threat list, the progress endpoint and the files on disk.
 * ScanThroughTheApi starts one program for the whole suite, with file modes honoured, and clears
 * its threat list and data folder before each test. Tests therefore share the server but never
 * each other's findings or files. The order inside each test matters: the stream must be connected
 * before the scan is posted, and actions on a file come after the scan that reported it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/unreadable_file.h"
#include "tests/support/archive_builder.h"
#include "tests/support/engine_samples.h"
#include "tests/support/event_stream_reader.h"
#include "tests/support/pe_builder.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::kEicar;

class ScanThroughTheApi : public RunningApp {
protected:
    // As a user's program runs: files whose mode forbids reading stay unread, root or not.
    static void SetUpTestSuite() { startApp(withoutFileModeOverride()); }

    void SetUp() override {
        RunningApp::SetUp();
        if (HasFatalFailure()) return;  // the program is gone: nothing to ask it
        // Clearing the list first keeps exact counts such as count 3 or count 5 below free of
        // records left by earlier tests on the same server.
        ASSERT_EQ(client()->Delete("/api/threats")->status, 200);
        data_ = root_->path() / "data";
        // An earlier test's files would otherwise be picked up by a directory scan of data_ and
        // change its counts.
        fs::remove_all(data_);
    }
    fs::path data_;
};

TEST_F(ScanThroughTheApi, LoadsRulesAndSignaturesAtStartUp) {
    // The load summary is printed once at start-up, so it is read from the process's standard
    // output; the rule and hash counts, including the external ones, must match the libraries
    // shipped with the test program.
    const std::string out = app_->standardOutput();
    EXPECT_NE(out.find("[羽岚 Quillvarden] 检测库加载完成：规则 14 条(外部新增 1)，哈希 8 条(外部新增 2)\n"),
              std::string::npos)
        << out;
}

TEST_F(ScanThroughTheApi, DirectoryScanReportsThreatsOnTheStreamAndInTheList) {
    writeFile(data_ / "eicar.com", kEicar);
    writeFile(data_ / "sub" / "sample.exe", "Quillvarden end-to-end sample\n");
    writeFile(data_ / "clean.exe", "nothing to see");
    // The stream is connected before the scan is posted so that scan_start and the first threat
    // events are not missed.
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());

    auto started = postJson("/api/scan", {{"path", programPath(data_)}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    EXPECT_EQ(json::parse(started->body), json({{"isDir", true}, {"path", programPath(data_)}, {"status", "started"}}));

    ASSERT_TRUE(stream.waitForEvent("scan_done")) << stream.text();
    const auto events = stream.events();
    // At least scan_start, one threat, a progress update and scan_done.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().name, "scan_start");
    std::vector<std::string> rules;
    for (const auto& e : events) {
        if (e.name == "threat") rules.push_back(json::parse(e.data)["ruleName"]);
    }
    // Threat events arrive in whatever order the files are scanned, so they are sorted before
    // comparing. eicar.com yields two EICAR-Test-File records (the test string and its digest),
    // sample.exe one hash match and clean.exe none: 3 threats over 3 files.
    std::sort(rules.begin(), rules.end());
    EXPECT_EQ(rules, (std::vector<std::string>{"E2E.Sample.Sha256", "EICAR-Test-File", "EICAR-Test-File"}));
    // The event just before scan_done is the final progress snapshot: running is false,
    // currentFile is empty and the totals are complete.
    EXPECT_EQ(json::parse(events[events.size() - 2].data),
              json({{"currentFile", ""}, {"running", false}, {"scannedFiles", 3}, {"threatsFound", 3}, {"totalFiles", 3},
                    {"unreadableFiles", 0}}));

    const json list = json::parse(client()->Get("/api/threats")->body);
    EXPECT_EQ(list["count"], 3);
    const json progress = json::parse(client()->Get("/api/scan/progress")->body);
    EXPECT_EQ(progress["scannedFiles"], 3);
}

TEST_F(ScanThroughTheApi, AFileItCouldNotReadIsCountedNotCalledClean) {
    writeFile(data_ / "clean.exe", "nothing to see");
    writeFile(data_ / "locked.exe", kEicar);
    UnreadableFile locked(data_ / "locked.exe");
    ASSERT_TRUE(locked.ready());
    // The locked file is reached once through its folder and once named directly; both ways must
    // count it as unreadable with 0 threats, while the scan itself still ends as completed.
    for (const fs::path& target : {data_, data_ / "locked.exe"}) {
        test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
        ASSERT_TRUE(stream.waitUntilConnected());
        ASSERT_EQ(postJson("/api/scan", {{"path", programPath(target)}})->status, 200);
        ASSERT_TRUE(stream.waitForEvent("scan_done")) << stream.text();
        const auto events = stream.events();
        const json done = json::parse(events.back().data);
        EXPECT_EQ(done["unreadableFiles"], 1) << target;
        EXPECT_EQ(done["outcome"], "completed") << target;
        const json last = json::parse(events[events.size() - 2].data);
        EXPECT_EQ(last["unreadableFiles"], 1) << target;
        EXPECT_EQ(last["threatsFound"], 0) << target;
    }
    // Progress holds only the latest scan, so it reports 1, not the 2 seen over both runs.
    EXPECT_EQ(json::parse(client()->Get("/api/scan/progress")->body)["unreadableFiles"], 1);
}

TEST_F(ScanThroughTheApi, RefusesMissingPathsAndBadBodies) {
    // A path that does not exist is refused with 404 and named in the message; no scan starts.
    auto missing = postJson("/api/scan", {{"path", programPath(data_ / "nope.exe")}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(json::parse(missing->body)["message"], "路径不存在：" + programPath(data_ / "nope.exe"));
    // A body that is not JSON gets 400 with this exact error body, checked here on the quarantine
    // endpoint.
    auto bad = client()->Post("/api/quarantine", "not json", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, R"({"status":"error","message":"invalid JSON"})");
}

TEST_F(ScanThroughTheApi, QuarantineAndDeleteAReportedFile) {
    writeFile(data_ / "eicar.com", kEicar);
    writeFile(data_ / "other.com", kEicar);
    const std::string eicar = programPath(data_ / "eicar.com");
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", eicar}})->status, 200);
    ASSERT_TRUE(stream.waitForEvent("scan_done"));

    // Quarantine moves the file into the program's quarantine folder, adding the .quarantine
    // suffix. Both records of the scanned file (string and digest) are then flagged, so the list
    // holds 2.
    auto quarantined = postJson("/api/quarantine", {{"filePath", eicar}});
    ASSERT_TRUE(quarantined);
    EXPECT_EQ(quarantined->body, json({{"filePath", eicar}, {"status", "ok"}}).dump());
    EXPECT_FALSE(fs::exists(data_ / "eicar.com"));
    EXPECT_TRUE(fs::exists(app_->appDir() / "quarantine" / "eicar.com.quarantine"));
    ASSERT_TRUE(stream.waitForEvent("quarantined"));
    const json list = json::parse(client()->Get("/api/threats")->body);
    ASSERT_EQ(list["count"], 2);
    EXPECT_TRUE(list["threats"][0]["quarantined"].get<bool>());
    EXPECT_TRUE(list["threats"][1]["quarantined"].get<bool>());

    // Only what a scan reported can be deleted: other.com is not reported yet.
    const std::string other = programPath(data_ / "other.com");
    // Delete is refused with 403 for a file no scan has reported, and the file stays on disk.
    auto refused = postJson("/api/delete", {{"filePath", other}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(fs::exists(data_ / "other.com"));
    ASSERT_EQ(postJson("/api/scan", {{"path", other}})->status, 200);
    // find and rfind differ only once the text holds two scan_done lines; waitForEvent would
    // return at once on the first scan's event that is still in the text.
    ASSERT_TRUE(stream.waitFor([&](const std::string& text) {
        return text.find("event: scan_done") != text.rfind("event: scan_done");  // the second one
    }));

    auto deleted = postJson("/api/delete", {{"filePath", other}});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(json::parse(deleted->body)["status"], "ok");
    EXPECT_FALSE(fs::exists(data_ / "other.com"));
    ASSERT_TRUE(stream.waitForEvent("deleted"));
}

TEST_F(ScanThroughTheApi, ArchivesAreOpenedAndQuarantinedWhole) {
    const std::string eicarZip = test::makeZip({{"eicar.com", kEicar}});
    writeFile(data_ / "eicarcom2.zip", test::makeZip({{"eicar_com.zip", eicarZip}, {"tools/run.exe", kEicar}}));
    // Half of a valid zip: the broken archive still gives up its test file but cannot be read
    // whole.
    writeFile(data_ / "broken.zip", eicarZip.substr(0, eicarZip.size() / 2));
    const std::string container = programPath(data_ / "eicarcom2.zip");
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data_)}})->status, 200);
    ASSERT_TRUE(stream.waitForEvent("scan_done")) << stream.text();
    // The cut zip still yields its test file, and is counted as not looked at whole.
    EXPECT_EQ(json::parse(stream.events().back().data)["unreadableFiles"], 1);

    const json list = json::parse(client()->Get("/api/threats")->body);
    // Only records of eicarcom2.zip are kept, so broken.zip's records do not enter the set. Each
    // EICAR copy gives two records, and a nested member's path joins the inner archive name and
    // entry with '/'.
    std::multiset<std::string> members;
    for (const json& record : list["threats"]) {
        if (record["filePath"] == container) members.insert(record["memberPath"].get<std::string>());
    }
    EXPECT_EQ(members, (std::multiset<std::string>{"eicar_com.zip/eicar.com", "eicar_com.zip/eicar.com",
                                                   "tools/run.exe", "tools/run.exe"}));

    // Quarantining one member's record moves the file on disk, and every record of it follows.
    auto quarantined = postJson("/api/quarantine", {{"filePath", container}});
    ASSERT_TRUE(quarantined);
    EXPECT_EQ(json::parse(quarantined->body)["status"], "ok") << quarantined->body;
    EXPECT_FALSE(fs::exists(data_ / "eicarcom2.zip"));
    EXPECT_TRUE(fs::exists(app_->appDir() / "quarantine" / "eicarcom2.zip.quarantine"));
    for (const json& record : json::parse(client()->Get("/api/threats")->body)["threats"]) {
        if (record["filePath"] == container) {
            EXPECT_TRUE(record["quarantined"].get<bool>()) << record.dump();
        }
    }
}

TEST_F(ScanThroughTheApi, TrustedDirectoriesAreSkippedAndSaved) {
    writeFile(data_ / "trusted" / "eicar.com", kEicar);
    writeFile(data_ / "eicar.com", kEicar);
    const std::string trusted = programPath(data_ / "trusted");
    auto added = postJson("/api/trust", {{"path", trusted}});
    ASSERT_TRUE(added);
    // The answer carries the whole trust list; posting the same path again returns exists and does
    // not add it twice.
    EXPECT_EQ(json::parse(added->body), json({{"dirs", {trusted}}, {"path", trusted}, {"status", "ok"}}));
    EXPECT_EQ(json::parse(postJson("/api/trust", {{"path", trusted}})->body)["status"], "exists");

    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data_)}})->status, 200);
    ASSERT_TRUE(stream.waitForEvent("scan_done"));
    const json list = json::parse(client()->Get("/api/threats")->body);
    // Only data_/eicar.com's two records appear; the copy inside the trusted folder is skipped.
    ASSERT_EQ(list["count"], 2);
    EXPECT_EQ(list["threats"][0]["filePath"], programPath(data_ / "eicar.com"));

    // The trust list persists as trustlist.txt in the program's folder, one path per line, each
    // ending in a newline.
    std::ifstream saved(app_->appDir() / "trustlist.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, trusted + "\n");

    // Removing the only entry leaves an empty list with count 0.
    auto removed = client()->Delete("/api/trust", json{{"path", trusted}}.dump(), "application/json");
    ASSERT_TRUE(removed);
    EXPECT_EQ(json::parse(removed->body)["status"], "ok");
    EXPECT_EQ(json::parse(client()->Get("/api/trust")->body), json({{"count", 0}, {"dirs", json::array()}}));
}

TEST_F(ScanThroughTheApi, AnalysisRulesHeuristicsSigningAndNarration) {
    writeFile(data_ / "eicar.com", kEicar);
    writeFile(data_ / "marker.js", "var x = 'QUILLVARDEN-E2E-RULE-MARKER';");
    // A section named .UPX0 filled with 4096 random bytes gives both the packer name and high
    // entropy for the heuristic to score.
    const auto packed = test::PeBuilder().section(".UPX0", test::PeBuilder::randomBytes(4096)).build();
    writeFile(data_ / "packed.exe", std::string(packed.begin(), packed.end()));
    fs::copy_file(fs::path(QV_FIXTURES_DIR) / "signed.exe", data_ / "signed.exe");

    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data_)}})->status, 200);
    ASSERT_TRUE(stream.waitForEvent("scan_done"));

    // Keys of file name plus rule name fold EICAR's two records into one entry, and std::map sorts
    // the keys, so the expected list below is alphabetical.
    std::map<std::string, json> byRule;
    for (const auto& e : stream.events()) {
        if (e.name != "threat") continue;
        const json threat = json::parse(e.data);
        byRule[threat["fileName"].get<std::string>() + " " + threat["ruleName"].get<std::string>()] = threat;
    }
    std::vector<std::string> found;
    for (const auto& [key, threat] : byRule) found.push_back(key);
    EXPECT_EQ(found, (std::vector<std::string>{"eicar.com EICAR-Test-File", "marker.js E2E_Sample_Rule",
                                               "packed.exe PE.Heuristic.Suspicious", "signed.exe E2E_Sample_Rule"}));

    const json& rule = byRule["marker.js E2E_Sample_Rule"];
    EXPECT_EQ(rule["type"], "YaraRule");
    EXPECT_EQ(rule["severity"], "Medium");
    EXPECT_EQ(rule["description"], "端到端测试样本规则");
    EXPECT_EQ(rule["signatureStatus"], "unsigned");
    EXPECT_EQ(rule["aiSummary"], "marker.js：规则特征命中“E2E_Sample_Rule”（中危）。");
    EXPECT_EQ(rule["aiSuggestions"].size(), 2u);

    const json& heuristic = byRule["packed.exe PE.Heuristic.Suspicious"];
    // Random section data, so the entropy's last digits vary; the samples lie under /tmp.
    const std::string description = heuristic["description"];
    // rfind with start 0 tests for a prefix: only the entropy's first digit, 7, is fixed because
    // the section data is random.
    EXPECT_EQ(description.rfind("PE 启发式检测命中(得分 65)：PE 节名 \".UPX0\" 为已知加壳器特征；节 \".UPX0\" 熵值过高(7.", 0), 0u)
        << description;
    EXPECT_NE(description.find(")，疑似加密/压缩；PE 文件位于临时目录"), std::string::npos) << description;
    EXPECT_EQ(heuristic["severity"], "Critical");
    EXPECT_EQ(heuristic["sha256"].get<std::string>().size(), 64u);

    const json& signedRule = byRule["signed.exe E2E_Sample_Rule"];
    // signed.exe carries a signature from a test signer the system does not trust, so it is
    // reported as untrusted with the signer's name.
    EXPECT_EQ(signedRule["signatureStatus"], "untrusted");
    EXPECT_EQ(signedRule["signerName"], "Quillvarden Test Signer");

    const json list = json::parse(client()->Get("/api/threats")->body);
    // Five records in all: two for eicar.com plus one each for marker.js, packed.exe and
    // signed.exe.
    EXPECT_EQ(list["count"], 5);  // EICAR gives two records
}

}  // namespace
}  // namespace quillvarden::e2e

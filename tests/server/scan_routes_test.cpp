/*
 * Drives the scan routes of a live test server end to end: requests go out through an HTTP client,
 * and replies are checked by status, exact body and content type. The event stream a scan produces
 * is read back through an EventStreamReader and compared event by event. The fixture builds one
 * server per test in a temporary directory with progress conflation turned off, so every per-file
 * progress step reaches the stream. scanAndCollect opens the stream and waits until the hub counts
 * it before posting the scan. Tests also reach into server.program() to check the engine, job
 * list, threat list and history directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/threat_list.h"
#include "tests/support/engine_samples.h"
#include "tests/support/sse_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

using nlohmann::json;
using test::EventStreamReader;
using test::parseSseEvents;
using test::SseEvent;

// Every step of a scan, unconflated: these tests pin down the order of each one. The
// hub's own tests cover conflation.
SseHubLimits everyStepBriskly() {
    // The first limit is the quiet interval after which the hub sends a keep-alive frame, as the
    // hub tests show; 100 ms keeps an idle stream ticking without slowing the tests.
    SseHubLimits limits{std::chrono::milliseconds(100)};
    // With conflation on, a reader slower than the scan would see only the newest progress step,
    // and the exact per-file sequences asserted below would not hold.
    limits.conflateProgress = false;
    return limits;
}

class ScanRoutesTest : public ::testing::Test {
protected:
    ScanRoutesTest() : server(test::optionsIn(dir, everyStepBriskly())) {}

    httplib::Result post(const std::string& path, const std::string& body) {
        // Each call takes a fresh client from the server and sends the body as JSON, whatever the
        // body holds, so malformed bodies reach the route unchanged.
        return server.client()->Post(path.c_str(), body, "application/json");
    }
    // nlohmann objects keep their keys sorted, so this dump and the expected replies below compare
    // as exact strings.
    static std::string scanBody(const std::string& path) { return json{{"path", path}}.dump(); }

    // Starts a scan and collects its events up to and including scan_done.
    std::vector<SseEvent> scanAndCollect(const std::string& path) {
        EventStreamReader stream(server.port(), server.token());
        // The reader connects on its own; posting before the hub counts it could lose scan_start,
        // since the hub drops broadcasts that no client is connected for.
        EXPECT_TRUE(test::waitUntil([&] { return server.program().hub.clientCount() == 1; }));
        auto res = post("/api/scan", scanBody(path));
        EXPECT_TRUE(res && res->status == 200);
        // scan_done is the last event of a scan, so the text read by then holds the whole
        // sequence; EXPECT rather than ASSERT lets the helper still return whatever arrived.
        EXPECT_TRUE(stream.waitForText("event: scan_done"));
        return parseSseEvents(stream.text());
    }

    test::TempDir dir;
    test::TempDir data;
    // Declared after both directories, so it is constructed after them and destroyed before them,
    // while its files still exist.
    test::TestServer server;
};

// Shutdown stops the scan and waits for its job: a job just accepted must be waited
// for too, even when its thread has not started yet.
TEST_F(ScanRoutesTest, AJobIsWaitedForFromTheMomentItIsAccepted) {
    // Twenty files give every scan some work, so a job can still be queued or running when the
    // wait below begins.
    for (int i = 0; i < 20; ++i) data.write("tree/f" + std::to_string(i) + ".txt", "x");
    const std::string tree = data.str() + "/tree";
    // Repeating the round makes it likelier that some waitForAll call lands while the accepted
    // job's thread has not started; a wait that skipped such a job would leave isScanning true.
    for (int round = 0; round < 20; ++round) {
        auto res = post("/api/scan", scanBody(tree));
        ASSERT_TRUE(res && res->status == 200) << round;
        ASSERT_TRUE(server.program().scans.jobs().waitForAll(std::chrono::seconds(10)));
        EXPECT_FALSE(server.program().engine.isScanning()) << "a job still ran after the wait, round " << round;
    }
}

TEST_F(ScanRoutesTest, Replies) {
    // The reply echoes the path as a UTF-8 string, so the expected body is built from the same
    // converted form.
    const std::string file = test::TempDir::toUtf8(data.write("clean.exe", "x"));
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    // The expected bodies have their keys in alphabetical order to match the sorted dump; the
    // not-found case names a file that was never written under data, and only the last case starts
    // a scan.
    const std::vector<Case> cases = {
        {"", 400, R"({"message":"invalid JSON body","status":"error"})"},
        {"not json", 400, R"({"message":"invalid JSON body","status":"error"})"},
        {"{}", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {R"({"path":""})", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {scanBody(data.str() + "/不存在.exe"),
         404, json{{"message", "路径不存在：" + data.str() + "/不存在.exe"}, {"status", "error"}}.dump()},
        // JSON that is not an object, or a path that is not a string: refused as such,
        // not left to fail inside the handler.
        {R"({"path":7})", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {"null", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {"[1]", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {scanBody(file), 200, json{{"isDir", false}, {"path", file}, {"status", "started"}}.dump()},
    };
    for (const Case& c : cases) {
        auto res = post("/api/scan", c.body);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, c.status) << c.body;
        // An empty reply string would skip the body check and keep only the status check.
        if (!c.reply.empty()) {
            EXPECT_EQ(res->body, c.reply) << c.body;
        }
        // None of these cases expects 500, so the JSON content type is checked on every reply
        // here, errors included.
        if (c.status != 500) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        }
    }
    // The one accepted scan runs as a job; waiting until none run keeps it from outliving the test
    // and the fixture's teardown.
    EXPECT_TRUE(test::waitUntil([&] { return server.program().scans.jobs().running() == 0; }));
}

TEST_F(ScanRoutesTest, BusyWhileADirectoryScanRunsWhateverTheBody) {
    DetectionEngine& engine = server.program().engine;
    // A nonzero ticket means the engine took the scanning state; holding it without walking
    // anything makes the route see a scan in progress.
    const ScanTicket running = engine.tryBeginDirectoryScan();  // as if a walk were under way
    ASSERT_NE(running, 0u);
    // The busy check comes before the body is read: invalid JSON and a missing path get 409 here,
    // not the 400 they get in Replies.
    for (const std::string& body : {std::string("not json"), std::string("{}"), scanBody(data.str())}) {
        auto res = post("/api/scan", body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409) << body;
        EXPECT_EQ(res->body, R"({"message":"扫描正在进行中，请等待完成","status":"error"})");
    }
    // Stop clears the engine's scanning state even though no walk is running, which is why
    // isScanning is false right after.
    auto stop = post("/api/scan/stop", "");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, R"({"status":"stopped"})");
    EXPECT_FALSE(engine.isScanning());
    // A second stop, with nothing running and a body that is not JSON, still answers stopped: the
    // route ignores its body and repeats cleanly.
    auto again = post("/api/scan/stop", "ignored");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, R"({"status":"stopped"})");
}

TEST_F(ScanRoutesTest, EmptyDirectoryEvents) {
    // An empty directory has totalFiles 0, so the stream holds only the start, the opening and
    // closing progress steps, and scan_done.
    const std::string empty = test::TempDir::toUtf8(data.makeDir("empty"));
    const auto events = scanAndCollect(empty);
    const std::vector<SseEvent> expected = {
        {"scan_start", json{{"path", empty}}.dump()},
        {"progress", R"({"currentFile":"","running":true,"scannedFiles":0,"threatsFound":0,"totalFiles":0,"unreadableFiles":0})"},
        {"progress", R"({"currentFile":"","running":false,"scannedFiles":0,"threatsFound":0,"totalFiles":0,"unreadableFiles":0})"},
        {"scan_done", R"({"outcome":"completed","scanId":1,"scannedFiles":0,"status":"done","threatsFound":0,"trustedFiles":0,"unreadableFiles":0})"},
    };
    EXPECT_EQ(events, expected);
    // The progress route returns the last directory step, the one with running false, byte for
    // byte.
    auto progress = server.client()->Get("/api/scan/progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->body, expected[2].data);
}

TEST_F(ScanRoutesTest, OneFileScanEventsLeaveDirectoryProgressAlone) {
    const std::string eicar = test::TempDir::toUtf8(data.write("eicar.com", test::kEicar));
    const auto events = scanAndCollect(eicar);
    // One file gives two threat events, the EICAR match and the digest match, between its opening
    // and closing progress steps.
    ASSERT_EQ(test::eventNames(events),
              (std::vector<std::string>{"scan_start", "progress", "threat", "threat", "progress", "scan_done"}));
    // The opening step names the file before scanning it: scannedFiles 0 out of totalFiles 1.
    EXPECT_EQ(events[1].data, json({{"currentFile", eicar}, {"running", true}, {"scannedFiles", 0},
                                    {"threatsFound", 0}, {"totalFiles", 1}, {"unreadableFiles", 0}}).dump());
    EXPECT_EQ(json::parse(events[2].data)["type"], "Eicar");
    EXPECT_EQ(json::parse(events[3].data)["type"], "HashMatch");
    // Both records count toward threatsFound, so one file ends with 1 scanned and 2 found.
    EXPECT_EQ(events[4].data,
              R"({"currentFile":"","running":false,"scannedFiles":1,"threatsFound":2,"totalFiles":1,"unreadableFiles":0})");
    // Each threat event also lands in the server's threat list.
    EXPECT_EQ(server.program().threats.snapshot().size(), 2u);

    auto progress = server.client()->Get("/api/scan/progress");
    ASSERT_TRUE(progress);
    // A one-file scan streams its own progress but leaves the directory progress at zeros, which
    // is what the route still reports.
    EXPECT_EQ(progress->body,
              R"({"currentFile":"","running":false,"scannedFiles":0,"threatsFound":0,"totalFiles":0,"unreadableFiles":0})");
}

TEST_F(ScanRoutesTest, DirectoryScanEventsAndFinalProgress) {
    data.write("tree/eicar.com", test::kEicar);
    data.write("tree/sub/clean.exe", "clean");
    data.write("tree/readme.txt", "text");
    const std::string tree = test::TempDir::toUtf8(data.path() / "tree");
    const auto events = scanAndCollect(tree);
    const auto names = test::eventNames(events);
    // scan_start, the opening progress, one progress per file for three files, two threats for the
    // EICAR file, the final progress and scan_done: 8 events.
    ASSERT_EQ(names.size(), 1u + 1u + 3u + 2u + 1u + 1u);
    EXPECT_EQ(names.front(), "scan_start");
    EXPECT_EQ(names[1], "progress");
    EXPECT_EQ(names.back(), "scan_done");
    // Every file ends with one progress event, after that file's threats.
    std::int64_t lastScanned = 0;
    for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        ASSERT_TRUE(events[i].name == "threat" || events[i].name == "progress") << events[i].name;
        if (events[i].name != "progress") continue;
        const std::int64_t scanned = json::parse(events[i].data)["scannedFiles"];
        // The step at size-2 is the final progress, which repeats the last count rather than
        // adding one: e.g. per-file steps 1, 2, 3, then the final step also 3.
        if (i + 2 < events.size()) {
            EXPECT_EQ(scanned, lastScanned + 1);
        }
        lastScanned = scanned;
    }
    const std::string final = events[events.size() - 2].data;
    // readme.txt and the file in sub/ are counted too: three scanned, two threats, all from
    // eicar.com.
    EXPECT_EQ(final, R"({"currentFile":"","running":false,"scannedFiles":3,"threatsFound":2,"totalFiles":3,"unreadableFiles":0})");
    auto progress = server.client()->Get("/api/scan/progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->body, final);
}

TEST_F(ScanRoutesTest, StoppedScanStillEndsWithFinalProgressAndDone) {
    // Two hundred files of 20000 bytes each make the walk long enough to be stopped partway.
    for (int i = 0; i < 200; ++i) data.write("many/f" + std::to_string(i) + ".exe", std::string(20000, 'x'));
    EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(test::waitUntil([&] { return server.program().hub.clientCount() == 1; }));
    ASSERT_EQ(post("/api/scan", scanBody(test::TempDir::toUtf8(data.path() / "many")))->status, 200);
    // Progress is conflated for a slow reader: any step past the first file will do.
    ASSERT_TRUE(stream.waitFor([](const std::string& text) {
        for (const auto& event : parseSseEvents(text)) {
            // A step with scannedFiles above 0 proves the walk is past its first file before the
            // stop is sent.
            if (event.name == "progress" && json::parse(event.data)["scannedFiles"].get<int>() > 0) return true;
        }
        return false;
    }));
    ASSERT_EQ(post("/api/scan/stop", "")->status, 200);
    ASSERT_TRUE(stream.waitForText("event: scan_done"));
    const auto events = parseSseEvents(stream.text());
    // The final progress sits just before scan_done, even when the scan was stopped.
    const json final = json::parse(events[events.size() - 2].data);
    EXPECT_FALSE(final["running"].get<bool>());
    EXPECT_EQ(final["currentFile"], "");
    // Fewer than 200 scanned shows the stop cut the walk short instead of arriving after it ended.
    EXPECT_LT(final["scannedFiles"].get<int>(), 200);
    const json done = json::parse(events.back().data);
    EXPECT_EQ(done["outcome"], "stopped") << "a stopped scan never reads as completed";
    // scan_done reports the same count as the closing progress step.
    EXPECT_EQ(done["scannedFiles"], final["scannedFiles"]);
    EXPECT_FALSE(server.program().engine.isScanning());
}

// Several paths in one request are one scan; a scan chosen by name needs no path; a
// request that names what does not exist or asks for an unknown kind is refused.
TEST_F(ScanRoutesTest, SeveralPathsOrAKindInOneRequest) {
    const std::string eicar = test::TempDir::toUtf8(data.write("a/eicar.com", test::kEicar));
    // Two parent_path calls go from b/x/eicar.com up to b, so the request names a folder holding
    // the file one level down.
    const std::string folder = test::TempDir::toUtf8(data.write("b/x/eicar.com", test::kEicar).parent_path().parent_path());
    EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(test::waitUntil([&] { return server.program().hub.clientCount() == 1; }));
    // eicar is listed twice; the reply and the start event list it once, keeping the first order,
    // and path is the first entry.
    auto res = post("/api/scan", json{{"paths", {eicar, folder, eicar}}}.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body), json({{"isDir", true}, {"kind", "custom"}, {"path", eicar},
                                            {"paths", {eicar, folder}}, {"status", "started"}}));
    ASSERT_TRUE(stream.waitForText("event: scan_done"));
    const auto events = parseSseEvents(stream.text());
    EXPECT_EQ(json::parse(events.front().data), json({{"kind", "custom"}, {"path", eicar}, {"paths", {eicar, folder}}}));
    const json done = json::parse(events.back().data);
    // The repeated path is scanned once: two files in all, each with an EICAR and a digest record,
    // hence 4 threats.
    EXPECT_EQ(done["scannedFiles"], 2);
    EXPECT_EQ(done["threatsFound"], 4) << "each file's EICAR and digest records";
    const auto scans = server.program().history.scans(0, 1);
    ASSERT_EQ(scans.size(), 1u);
    // The history stores the deduplicated targets in request order, with outcome completed.
    EXPECT_EQ(scans[0].targets, (std::vector<std::string>{eicar, folder}));
    EXPECT_EQ(scans[0].outcome, "completed");

    struct Case {
        json body;
        int status;
        std::string message;
    };
    const std::string missing = test::TempDir::toUtf8(data.path() / "missing");
    // A kind that is a string but unknown and a kind that is not a string get different messages;
    // an empty paths array is refused like a missing path; one missing entry gives 404 naming it
    // even though the other path exists.
    const Case cases[] = {
        {{{"kind", "everything"}}, 400, "未知的扫描类型：everything"},
        {{{"kind", 3}}, 400, "无效的扫描类型"},
        {{{"paths", "not a list"}}, 400, "paths 应为路径的数组"},
        {{{"paths", json::array()}}, 400, "缺少 path 字段"},
        {{{"paths", {eicar, missing}}}, 404, "路径不存在：" + missing},
        {{{"path", 7}}, 400, "缺少 path 字段"},
    };
    // These run after scan_done, so no scan is in progress and a 409 cannot hide the refusal being
    // checked.
    for (const Case& c : cases) {
        auto reply = post("/api/scan", c.body.dump());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.body.dump();
        EXPECT_EQ(json::parse(reply->body)["message"], c.message) << c.body.dump();
    }
}

}  // namespace
}  // namespace quillvarden

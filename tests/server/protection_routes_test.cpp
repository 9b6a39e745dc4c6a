/*
 * Exercises the monitor, protection and exec-protection routes and the health route on a test
 * server. A fixture builds the server with fake autostart locations and a fixed answer to whether
 * it runs elevated, so one class serves both the ordinary and the elevated cases. The tests check
 * exact reply bodies and content types, and the order of the server-sent events that each switch
 * change broadcasts. They also check the status routes afterwards, and that a request for
 * auto-blocking without elevation goes to a relaunch hook instead of switching on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protection/host_hooks.h"
#include "protection/protection_switches.h"
#include "server/health_route.h"
#include "tests/support/autostart_fixture.h"
#include "tests/support/sse_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

using nlohmann::json;
// The fixed invalid-JSON reply has its own key order, so it is compared as literal text.
constexpr const char* kInvalidJson = R"({"status":"error","message":"invalid JSON"})";

class ProtectionRoutesTest : public ::testing::Test {
protected:
    // server is built from options(), which reads fixture. This works only because fixture is
    // declared before server and so is constructed first.
    explicit ProtectionRoutesTest(bool elevated = false) : server(options(elevated)) {}
    // Stops every running protection in the destructor body, which runs before the server and the
    // temporary folder are destroyed.
    ~ProtectionRoutesTest() override { server.program().protections.stopAll(); }

    ProgramOptions options(bool elevated) {
        ProgramOptions o;
        o.hubLimits = SseHubLimits{std::chrono::milliseconds(100)};
        o.autostartLocations = fixture.locations();
        // Captured by value, so the answer stays fixed for the server's life;
        // ElevatedProtectionRoutesTest passes true.
        o.isElevated = [elevated] { return elevated; };
        return o;
    }

    // Returns the raw result so callers can check status, body and headers, and can tell a missing
    // reply apart.
    httplib::Result post(const std::string& path, const std::string& body) {
        return server.client()->Post(path.c_str(), body, "application/json");
    }
    json get(const std::string& path) { return json::parse(server.client()->Get(path.c_str())->body); }

    test::AutostartFixture fixture;
    test::TempDir dir;
    test::TestServer server;
};

TEST_F(ProtectionRoutesTest, RefusesBadRequestsWithTheirOwnWords) {
    const std::string missing = dir.str() + "/nonexistent";
    const std::string file = test::TempDir::toUtf8(dir.write("file.txt", "x"));
    struct Case {
        std::string path, body;
        int status;
        std::string reply;
    };
    // Bad values get a 400 with a message. Wrong JSON types (a number for path, a string for
    // enabled, a top-level array) end as 500, and their body is not checked.
    const std::vector<Case> cases = {
        {"/api/monitor", "", 400, kInvalidJson},
        {"/api/monitor", "plain words", 400, kInvalidJson},
        {"/api/monitor", "{}", 400, R"({"message":"action 必须是 start 或 stop","status":"error"})"},
        {"/api/monitor", R"({"action":"pause"})", 400, R"({"message":"action 必须是 start 或 stop","status":"error"})"},
        {"/api/monitor", R"({"action":"start"})", 400, R"({"message":"缺少 path 字段","status":"error"})"},
        {"/api/monitor", json{{"action", "start"}, {"path", missing}}.dump(), 400,
         json{{"message", "路径不是有效目录：" + missing}, {"status", "error"}}.dump()},
        {"/api/monitor", json{{"action", "start"}, {"path", file}}.dump(), 400,
         json{{"message", "路径不是有效目录：" + file}, {"status", "error"}}.dump()},
        {"/api/monitor", R"({"action":"start","path":7})", 500, ""},
        {"/api/protection", "", 400, kInvalidJson},
        {"/api/protection", R"({"action":"restart"})", 400,
         R"({"message":"action 必须是 start / stop / autoblock","status":"error"})"},
        {"/api/protection", R"({"action":"autoblock","enabled":"yes"})", 500, ""},
        {"/api/protection", "[]", 500, ""},
        {"/api/exec-protection", "nope", 400, kInvalidJson},
        {"/api/exec-protection", R"({"action":""})", 400, R"({"message":"action 必须是 start 或 stop","status":"error"})"},
    };
    for (const Case& c : cases) {
        auto res = post(c.path, c.body);
        ASSERT_TRUE(res) << c.path << " " << c.body;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body;
        // Only 400 replies are compared. The fixed invalid-JSON text goes out as plain
        // application/json, and every other 400 carries a UTF-8 charset.
        if (c.status == 400) {
            EXPECT_EQ(res->body, c.reply) << c.path << " " << c.body;
            EXPECT_EQ(res->get_header_value("Content-Type"),
                      c.reply == kInvalidJson ? "application/json" : "application/json; charset=utf-8");
        }
    }
    // None of the refused starts may have left the monitor watching.
    EXPECT_FALSE(server.program().protections.watching());
}

TEST_F(ProtectionRoutesTest, SwitchesReportAndBroadcastTheirState) {
    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(stream.waitUntilConnected());
    struct Step {
        std::string path, body, reply;
        std::string event;  // "name data"
    };
    const std::string watched = dir.str();
    // Repeating a start or a stop returns the same reply and broadcasts the event again, so the
    // expected stream has exactly one event per step.
    const std::vector<Step> steps = {
        {"/api/exec-protection", R"({"action":"start"})", R"({"running":true,"status":"ok"})",
         R"(exec_protection_status {"running":true})"},
        {"/api/exec-protection", R"({"action":"start"})", R"({"running":true,"status":"ok"})",
         R"(exec_protection_status {"running":true})"},
        {"/api/exec-protection", R"({"action":"stop"})", R"({"running":false,"status":"ok"})",
         R"(exec_protection_status {"running":false})"},
        {"/api/protection", R"({"action":"start"})", R"({"autoBlock":false,"running":true,"status":"ok"})",
         R"(protection_status {"autoBlock":false,"running":true})"},
        {"/api/protection", R"({"action":"autoblock","enabled":false})",
         R"({"autoBlock":false,"running":true,"status":"ok"})", R"(protection_status {"autoBlock":false,"running":true})"},
        {"/api/protection", R"({"action":"stop"})", R"({"autoBlock":false,"running":false,"status":"ok"})",
         R"(protection_status {"autoBlock":false,"running":false})"},
        {"/api/monitor", json{{"action", "start"}, {"path", watched}}.dump(),
         json{{"path", watched}, {"status", "started"}}.dump(),
         "monitor_status " + json{{"path", watched}, {"running", true}}.dump()},
        {"/api/monitor", R"({"action":"stop"})", R"({"status":"stopped"})", R"(monitor_status {"running":false})"},
        {"/api/monitor", R"({"action":"stop"})", R"({"status":"stopped"})", R"(monitor_status {"running":false})"},
    };
    std::vector<test::SseEvent> expected;
    for (const Step& step : steps) {
        auto res = post(step.path, step.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << step.path << " " << step.body;
        EXPECT_EQ(res->body, step.reply) << step.path << " " << step.body;
        // Splits at the first space only, so any later spaces stay in the event data.
        const auto space = step.event.find(' ');
        expected.push_back({step.event.substr(0, space), step.event.substr(space + 1)});
    }
    // Waits until at least as many events as steps have arrived, then requires the whole list in
    // the same order.
    ASSERT_TRUE(stream.waitFor(
        [&](const std::string& text) { return test::parseSseEvents(text).size() >= expected.size(); }));
    EXPECT_EQ(stream.events(), expected);

    // After the stop, the monitor still reports the folder it last watched.
    EXPECT_EQ(get("/api/monitor/status"), json({{"running", false}, {"watchDir", watched}}));
    EXPECT_EQ(get("/api/protection/status"), json({{"autoBlock", false}, {"running", false}}));
    EXPECT_EQ(get("/api/exec-protection/status"), json({{"running", false}}));
}

TEST_F(ProtectionRoutesTest, AutoBlockAsksForElevationWhenNotElevated) {
    std::atomic<int> relaunches{0};
    // Counts relaunch requests instead of starting a new elevated process.
    server.program().hooks->installElevatedRelaunch([&](const std::vector<std::string>&) { ++relaunches; });
    // Starts autostart protection, so the reply shows running as true while auto-blocking stays
    // off.
    server.program().protections.startAutostart();
    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(stream.waitUntilConnected());
    auto res = post("/api/protection", R"({"action":"autoblock","enabled":true})");
    ASSERT_TRUE(res);
    // Without elevation the route answers "elevating" and leaves autoBlock false.
    EXPECT_EQ(res->body, R"({"autoBlock":false,"running":true,"status":"elevating"})");
    EXPECT_TRUE(test::waitUntil([&] { return relaunches.load() == 1; }));
    EXPECT_FALSE(server.program().protections.autoBlock());
    // No protection_status for it: the next event on the stream is the one after.
    post("/api/exec-protection", R"({"action":"stop"})");
    // Stopping exec protection broadcasts even though it never started, so a single event here
    // shows that the refused auto-block sent nothing.
    ASSERT_TRUE(stream.waitForEvent("exec_protection_status"));
    EXPECT_EQ(stream.events().size(), 1u);
}

class ElevatedProtectionRoutesTest : public ProtectionRoutesTest {
protected:
    // Passes true, so isElevated answers yes for every request in these tests.
    ElevatedProtectionRoutesTest() : ProtectionRoutesTest(true) {}
};

TEST_F(ElevatedProtectionRoutesTest, AutoBlockSwitchesOnAndOffAndOutlivesStop) {
    auto on = post("/api/protection", R"({"action":"autoblock","enabled":true})");
    ASSERT_TRUE(on);
    // Auto-blocking switches on at once, even though protection is not running.
    EXPECT_EQ(on->body, R"({"autoBlock":true,"running":false,"status":"ok"})");
    EXPECT_TRUE(server.program().protections.autoBlock());
    post("/api/protection", R"({"action":"stop"})");
    // Stopping protection leaves the auto-block setting on.
    EXPECT_EQ(get("/api/protection/status"), json({{"autoBlock", true}, {"running", false}}));
    auto off = post("/api/protection", R"({"action":"autoblock"})");  // "enabled" absent: off
    ASSERT_TRUE(off);
    EXPECT_EQ(off->body, R"({"autoBlock":false,"running":false,"status":"ok"})");
}

TEST_F(ProtectionRoutesTest, HealthReadsEverythingAtRequestTime) {
    json atStart = get("/api/health");
    // memoryBytes varies from run to run, so it only has to exceed 1u << 20 (1048576 bytes) and is
    // removed before the exact comparison.
    EXPECT_GT(atStart["memoryBytes"].get<std::uint64_t>(), 1u << 20);
    atStart.erase("memoryBytes");
    // The expected object lists every key, so any added or missing field in the health reply fails
    // this check.
    EXPECT_EQ(atStart, json({{"aiEngine", "rule-template"},
                             {"aiMode", "rule"},
                             {"aiModeCn", "规则降级模式（无模型）"},
                             {"app", "Quillvarden Antivirus"},
                             {"execProtection", false},
                             {"library", {{"hashes", 6}, {"rules", 13}, {"skippedRules", 0}}},  // the built-in library
                             {"modelName", ""},
                             {"monitoring", false},
                             {"protection", false},
                             {"scanning", false},
                             {"sseClients", 0},
                             {"status", "ok"}}));
    post("/api/exec-protection", R"({"action":"start"})");
    post("/api/protection", R"({"action":"start"})");
    post("/api/monitor", json{{"action", "start"}, {"path", dir.str()}}.dump());
    // No stream was open before this one, so sseClients should count only this reader.
    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(stream.waitUntilConnected());
    const json now = get("/api/health");
    EXPECT_TRUE(now["execProtection"]);
    EXPECT_TRUE(now["protection"]);
    EXPECT_TRUE(now["monitoring"]);
    EXPECT_EQ(now["sseClients"], 1);

    // A switch that is off wins over a monitor that runs.
    server.program().protections.switches().autostartProtection.store(false);
    EXPECT_FALSE(get("/api/health")["protection"]);
    server.program().protections.switches().autostartProtection.store(true);

    // The test expects a nonzero result when it takes the scan slot, and ends the claim with
    // stopDirectoryScan afterwards.
    ASSERT_NE(server.program().engine.tryBeginDirectoryScan(), 0u);  // as a directory scan claims it
    EXPECT_TRUE(get("/api/health")["scanning"]);
    server.program().engine.stopDirectoryScan();
}

}  // namespace
}  // namespace quillvarden

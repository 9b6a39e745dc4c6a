/*
 * Drives the program's threat, quarantine, delete and trust HTTP routes through a test server and
 * checks both the replies and what they change: the threat list, files on disk, the trust list and
 * the event stream. Each test gets a fresh fixture whose server keeps its state under one
 * temporary folder, while the test's own files are written into another. The tests fill the threat
 * list directly through the program object, then call routes and compare reply bodies byte for
 * byte, so key order, indentation and Content-Type all count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/threat_list.h"
#include "tests/support/sse_frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Hub limits built from a 100 ms duration, handed to every fixture's server through
// test::optionsIn.
constexpr SseHubLimits kBriskKeepAlive{std::chrono::milliseconds(100)};
// The exact body sent when a request body does not parse as JSON; unlike the other error replies
// it comes with plain application/json, without the charset.
constexpr const char* kInvalidJson = R"({"status":"error","message":"invalid JSON"})";

// Member order matters: dir is built before server, whose options point into it, and server is
// destroyed before both folders it may use.
class FileRoutesTest : public ::testing::Test {
protected:
    FileRoutesTest() : server(test::optionsIn(dir, kBriskKeepAlive)) {}

    // Opens a fresh client per request; any method other than POST or DELETE becomes a GET and its
    // body is dropped. The result is empty when no reply came, which is why every caller asserts
    // it before reading it.
    httplib::Result send(const std::string& method, const std::string& path, const std::string& body) {
        auto client = server.client();
        if (method == "POST") return client->Post(path.c_str(), body, "application/json");
        if (method == "DELETE") return client->Delete(path.c_str(), body, "application/json");
        return client->Get(path.c_str());
    }

    test::TempDir dir;
    test::TempDir data;
    test::TestServer server;
};

// Covers the indented form, including the empty list, that two adds of the same record are both
// kept rather than merged, and that DELETE empties the program's own list.
TEST_F(FileRoutesTest, ThreatListIsIndentedAndClears) {
    auto empty = send("GET", "/api/threats", "");
    ASSERT_TRUE(empty);
    // An empty list still carries both keys, count 0 and an empty array, in this exact two-space
    // layout.
    EXPECT_EQ(empty->body, "{\n  \"count\": 0,\n  \"threats\": []\n}");
    EXPECT_EQ(empty->get_header_value("Content-Type"), "application/json; charset=utf-8");

    ThreatInfo first;
    first.filePath = "C:\\a.exe";
    server.program().threats.add(first);
    server.program().threats.add(first);
    auto listed = send("GET", "/api/threats", "");
    ASSERT_TRUE(listed);
    const json reply = json::parse(listed->body);
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["threats"][0], first.toJson());
    // Four spaces before the element's brace and six before its first key show the nesting depth;
    // the test expects aiStory, empty here, as the element's first key.
    EXPECT_NE(listed->body.find("\n    {\n      \"aiStory\": \"\",\n"), std::string::npos) << listed->body;

    auto cleared = send("DELETE", "/api/threats", "");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->body, R"({"status":"cleared"})");
    EXPECT_TRUE(server.program().threats.snapshot().empty());
}

// Unparsable bodies get the invalid-JSON reply; parsed objects that lack the field or hold it as
// an empty string get the missing-field message; well-formed JSON of another shape (null, an
// array, a number for filePath) ends in 500.
TEST_F(FileRoutesTest, BadRequestsChangeNothing) {
    const std::string file = test::TempDir::toUtf8(data.write("keep.exe", "k"));
    struct Case {
        std::string method, path, body;
        int status;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/quarantine", "", 400, kInvalidJson},
        {"POST", "/api/quarantine", "plain text", 400, kInvalidJson},
        {"POST", "/api/quarantine", "{}", 400, R"({"message":"缺少 filePath","status":"error"})"},
        {"POST", "/api/quarantine", R"({"path":"x"})", 400, R"({"message":"缺少 filePath","status":"error"})"},
        {"POST", "/api/quarantine", "null", 500, ""},
        {"POST", "/api/quarantine", json::array({file}).dump(), 500, ""},
        {"POST", "/api/quarantine", R"({"filePath":1})", 500, ""},
        {"POST", "/api/delete", "{", 400, kInvalidJson},
        {"POST", "/api/delete", R"({"filePath":""})", 400, R"({"message":"缺少 filePath","status":"error"})"},
        {"POST", "/api/trust", "", 400, kInvalidJson},
        {"POST", "/api/trust", "{}", 400, R"({"message":"缺少 path","status":"error"})"},
        {"POST", "/api/trust", "[]", 500, ""},
        {"DELETE", "/api/trust", "nope", 400, kInvalidJson},
        {"DELETE", "/api/trust", R"({"path":""})", 400, R"({"message":"缺少 path","status":"error"})"},
    };
    for (const Case& c : cases) {
        auto res = send(c.method, c.path, c.body);
        ASSERT_TRUE(res) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << " " << c.body;
        // Only 400 replies are compared in full; for 500 the body is left unchecked.
        if (c.status == 400) {
            EXPECT_EQ(res->body, c.reply) << c.path << " " << c.body;
            EXPECT_EQ(res->get_header_value("Content-Type"),
                      c.reply == kInvalidJson ? "application/json" : "application/json; charset=utf-8");
        }
    }
    // The written file survives and no trusted folder was added, so no case acted before failing.
    EXPECT_TRUE(fs::exists(data.path() / "keep.exe"));
    EXPECT_TRUE(server.program().engine.listTrustedDirs().empty());
}

// Two entries for the same path with another path between them show that quarantine marks every
// entry whose path matches exactly, and only those.
TEST_F(FileRoutesTest, QuarantineMarksEveryEntryOfThePathAndTellsThePage) {
    const std::string path = test::TempDir::toUtf8(data.write("bad.exe", "bad"));
    ThreatInfo listed;
    listed.filePath = path;
    ThreatInfo other;
    other.filePath = path + "x";
    server.program().threats.add(listed);
    server.program().threats.add(other);
    server.program().threats.add(listed);

    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(test::waitUntil([&] { return server.program().hub.clientCount() == 1; }));
    auto res = send("POST", "/api/quarantine", json{{"filePath", path}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, json({{"filePath", path}, {"status", "ok"}}).dump());
    // The moved file lands in the server's folder under quarantine, named after the original plus
    // a .quarantine suffix.
    EXPECT_TRUE(fs::exists(dir.path() / "quarantine" / "bad.exe.quarantine"));

    const auto threats = server.program().threats.snapshot();
    EXPECT_TRUE(threats[0].quarantined && threats[2].quarantined);
    EXPECT_FALSE(threats[1].quarantined);
    ASSERT_TRUE(stream.waitForText("event: quarantined"));
    // The stream holds exactly one event so far, quarantined, whose data is just the filePath
    // object.
    EXPECT_EQ(test::parseSseEvents(stream.text()),
              (std::vector<test::SseEvent>{{"quarantined", json{{"filePath", path}}.dump()}}));

    // Gone now: the second attempt fails and marks nothing new.
    server.program().threats.clear();
    // A fresh, unmarked entry keeps the path reported, but the file has already been moved, so the
    // move fails, the reply says failed and the entry stays unmarked.
    server.program().threats.add(listed);
    auto again = send("POST", "/api/quarantine", json{{"filePath", path}}.dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, json({{"filePath", path}, {"status", "failed"}}).dump());
    EXPECT_FALSE(server.program().threats.snapshot()[0].quarantined);
}

// The third entry differs only by a trailing slash: deletion removes the file and marks the two
// exact matches, while the slashed spelling counts as another path.
TEST_F(FileRoutesTest, DeleteMarksByExactPathOnly) {
    const std::string path = test::TempDir::toUtf8(data.write("Del.exe", "d"));
    ThreatInfo listed;
    listed.filePath = path;
    server.program().threats.add(listed);
    server.program().threats.add(listed);
    ThreatInfo otherSpelling;
    otherSpelling.filePath = path + "/";
    server.program().threats.add(otherSpelling);

    auto res = send("POST", "/api/delete", json{{"filePath", path}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, json({{"filePath", path}, {"status", "ok"}}).dump());
    EXPECT_FALSE(fs::exists(data.path() / "Del.exe"));
    const auto threats = server.program().threats.snapshot();
    EXPECT_TRUE(threats[0].deleted && threats[1].deleted);
    EXPECT_FALSE(threats[2].deleted);

    // A reported file that has gone meanwhile: the action fails, nothing is marked.
    ThreatInfo vanished;
    // Listed and unhandled, so the route accepts it with 200, yet with no file behind it the reply
    // says failed and the fourth entry stays unmarked.
    vanished.filePath = path + ".gone";
    server.program().threats.add(vanished);
    auto missing = send("POST", "/api/delete", json{{"filePath", vanished.filePath}}.dump());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 200);
    EXPECT_EQ(missing->body, json({{"filePath", vanished.filePath}, {"status", "failed"}}).dump());
    EXPECT_FALSE(server.program().threats.snapshot()[3].deleted);
}

// Any local process could otherwise have the program move or delete any file it can
// reach: only a reported file that still waits for action may be touched.
TEST_F(FileRoutesTest, ActsOnlyOnReportedFilesStillWaitingForAction) {
    // The bystander file is listed twice, once as already quarantined and once as already deleted,
    // so neither entry lets it be acted on.
    const std::string reported = test::TempDir::toUtf8(data.write("reported.exe", "r"));
    const std::string bystander = test::TempDir::toUtf8(data.write("bystander.txt", "keep me"));
    ThreatInfo threat;
    threat.filePath = reported;
    server.program().threats.add(threat);
    ThreatInfo handled;
    handled.filePath = bystander;
    handled.quarantined = true;
    server.program().threats.add(handled);
    handled.quarantined = false;
    handled.deleted = true;
    server.program().threats.add(handled);

    // The same name with only the extension's case changed; it is refused, so the match is by
    // exact text whatever the file system does with case.
    const std::string otherSpelling = reported.substr(0, reported.size() - 4) + ".EXE";
    for (const char* route : {"/api/quarantine", "/api/delete"}) {
        // Per route: a handled entry's path, a case variant, a trailing-slash variant and an
        // absolute path never reported; all eight requests get 403 with the same message.
        for (const std::string& path : {bystander, otherSpelling, reported + "/", std::string("/etc/hostname")}) {
            auto res = send("POST", route, json{{"filePath", path}}.dump());
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 403) << route << " " << path;
            EXPECT_EQ(res->body, R"({"message":"只能处置扫描发现的威胁文件","status":"error"})");
        }
    }
    // None of the refusals touched a file or even created the quarantine folder.
    EXPECT_EQ(test::readFile(bystander), "keep me");
    EXPECT_TRUE(fs::exists(reported));
    EXPECT_FALSE(fs::exists(dir.path() / "quarantine"));

    // Once quarantined, the same path cannot be acted on again through its old entry.
    auto first = send("POST", "/api/quarantine", json{{"filePath", reported}}.dump());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // A new file now sits where the quarantined one was; its old entry is handled, so delete
    // refuses and the new content survives.
    data.write("reported.exe", "a new file at the old place");
    auto second = send("POST", "/api/delete", json{{"filePath", reported}}.dump());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 403);
    EXPECT_EQ(test::readFile(reported), "a new file at the old place");
}

// Each step sends path in a JSON body, which send drops for GET. The same folder written with a
// lower-case drive letter, forward slashes or a trailing separator matches the stored entry, and a
// lone backslash also reports exists. The stored spelling stays as first added, while each reply
// echoes the path as sent.
TEST_F(FileRoutesTest, TrustRoutes) {
    struct Step {
        std::string method, path;
        std::string reply;
    };
    const std::vector<Step> steps = {
        {"GET", "", R"({"count":0,"dirs":[]})"},
        {"POST", "D:\\工具", R"({"dirs":["D:\\工具"],"path":"D:\\工具","status":"ok"})"},
        {"POST", "d:/工具/", R"({"dirs":["D:\\工具"],"path":"d:/工具/","status":"exists"})"},
        {"POST", "\\", R"({"dirs":["D:\\工具"],"path":"\\","status":"exists"})"},
        {"POST", "E:\\b", R"({"dirs":["D:\\工具","E:\\b"],"path":"E:\\b","status":"ok"})"},
        {"GET", "", R"({"count":2,"dirs":["D:\\工具","E:\\b"]})"},
        {"DELETE", "D:\\工具\\", R"({"dirs":["E:\\b"],"path":"D:\\工具\\","status":"ok"})"},
        {"DELETE", "D:\\工具", R"({"dirs":["E:\\b"],"path":"D:\\工具","status":"notfound"})"},
    };
    for (const Step& step : steps) {
        auto res = send(step.method, "/api/trust", json{{"path", step.path}}.dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, step.reply) << step.method << " " << step.path;
    }
    // The list is saved as one path per line in trustlist.txt in the server's folder; after the
    // removal only E:\b remains.
    EXPECT_EQ(test::readFile(dir.path() / "trustlist.txt"), "E:\\b\n");
}

}  // namespace
}  // namespace quillvarden

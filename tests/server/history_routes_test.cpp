/*
 * Exercises the history, quarantine and trust routes end to end against a test server whose
 * options point into a temporary directory. Each test puts detections straight into the program's
 * threat list and history through reported. It then drives quarantine, restore, trust and clearing
 * through the HTTP API and reads the record back through the paged history routes. It also reads
 * it back through restorePendingThreats, which rebuilds the threat list from the history the way a
 * fresh start would. Reads go through get, which flushes the history first so queued writes show
 * up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/threat_list.h"
#include "server/startup_wiring.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HistoryRoutesTest : public ::testing::Test {
protected:
    // dir is declared before server, so it is already built when test::optionsIn reads it; members
    // are constructed in declaration order, not in the order of the initializer list.
    HistoryRoutesTest() : server(test::optionsIn(dir)) {}

    json get(const std::string& path) {
        // Flushing first makes every write queued so far visible to the route; without it an
        // action just posted could be missing from the reply.
        server.program().history.flush();
        const auto reply = server.client()->Get(path.c_str());
        EXPECT_TRUE(reply && reply->status == 200) << path;
        // A failed request gives an empty json. Passing false makes a body that is not JSON parse
        // to a discarded value instead of throwing.
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }
    httplib::Result post(const std::string& path, const json& body) {
        return server.client()->Post(path.c_str(), body.dump(), "application/json");
    }
    ThreatInfo reported(const std::string& path) {
        ThreatInfo record;
        record.filePath = path;
        record.fileName = fs::path(path).filename().string();
        record.ruleName = "EICAR-Test-File";
        record.detectedAtMs = 1234;
        server.program().threats.add(record);
        // Recorded with scan id 0 and source "scan" as a detection waiting for action, which
        // restorePendingThreats later reads back.
        server.program().history.detection(record, 0, "scan");
        return record;
    }

    test::TempDir dir;
    test::TestServer server;
};

// Quarantined, then restored: the file waits for action again in the list and the
// history says what was done to it.
TEST_F(HistoryRoutesTest, ARestoredFileWaitsForActionAgainAndEveryActionIsKept) {
    const std::string file = test::TempDir::toUtf8(dir.write("dl/eicar.com", "x"));
    reported(file);
    ASSERT_EQ(post("/api/quarantine", {{"filePath", file}})->status, 200);
    EXPECT_TRUE(server.program().threats.snapshot().front().quarantined);
    const json vault = get("/api/quarantine");
    ASSERT_EQ(vault["count"], 1);
    ASSERT_EQ(post("/api/quarantine/restore", {{"name", vault["items"][0]["name"]}})->status, 200);
    EXPECT_FALSE(server.program().threats.snapshot().front().quarantined);
    ASSERT_EQ(post("/api/trust", {{"path", test::TempDir::toUtf8(dir.path() / "safe")}})->status, 200);

    const json events = get("/api/history/events");
    std::vector<std::string> kinds;
    for (const json& event : events["events"]) kinds.push_back(event["kind"].get<std::string>() + ":" + event["outcome"].get<std::string>());
    // Events come newest first: the trust added last leads and the first detection ends the list.
    EXPECT_EQ(kinds, (std::vector<std::string>{"trust_add:ok", "restore:ok", "quarantine:ok", "detection:found"}));
    EXPECT_EQ(events["events"][1]["path"], file);
    // A next of 0 means no older page is left.
    EXPECT_EQ(events["next"], 0);
    EXPECT_EQ(get("/api/history/events?kind=quarantine,restore&limit=1")["events"][0]["kind"], "restore");
    // With limit=1 only the restore comes back, and next is that event's own id, the cursor to
    // pass as before= for the older page.
    EXPECT_EQ(get("/api/history/events?kind=quarantine,restore&limit=1")["next"], events["events"][1]["id"]);

    // The next start finds it waiting, with its first time; a file gone since is told so.
    const std::string vanished = test::TempDir::toUtf8(dir.path() / "dl" / "gone.exe");
    reported(vanished);
    server.program().threats.clear();
    // Two come back: the restored file and the vanished one. The quarantined state was undone by
    // the restore, so the first file counts as waiting again.
    EXPECT_EQ(restorePendingThreats(server.program().history, server.program().threats), 2u);
    const std::vector<ThreatInfo> back = server.program().threats.snapshot();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].filePath, file);
    EXPECT_EQ(back[0].detectedAtMs, 1234);
    EXPECT_FALSE(back[0].gone);
    // gone.exe was never written to disk, so it returns marked gone; the restored file still
    // exists.
    EXPECT_TRUE(back[1].gone);

    // Cleared by the user: not brought back.
    ASSERT_EQ(server.client()->Delete("/api/threats")->status, 200);
    EXPECT_EQ(restorePendingThreats(server.program().history, server.program().threats), 0u);
}

TEST_F(HistoryRoutesTest, PagingParametersAreChecked) {
    // limit must be a whole number from 1 to 500 and before a non-negative whole number. Zero,
    // 501, text, a minus sign and exponent form are each refused with 400 on both routes.
    for (const char* query : {"?limit=0", "?limit=501", "?limit=x", "?before=-1", "?before=1e3"}) {
        for (const char* route : {"/api/history/scans", "/api/history/events"}) {
            const auto reply = server.client()->Get((std::string(route) + query).c_str());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 400) << route << query;
        }
    }
    // 500 is the largest accepted limit; an empty history answers count 0, next 0 and an empty
    // list.
    EXPECT_EQ(get("/api/history/scans?limit=500"), json({{"count", 0}, {"next", 0}, {"scans", json::array()}}));
}

}  // namespace
}  // namespace quillvarden

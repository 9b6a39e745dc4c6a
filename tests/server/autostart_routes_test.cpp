/*
 * Drives the autostart remove and keep routes against a fixture with one watched location,
 * checking the entries themselves, the history recorded and the error codes. The fixture's
 * locations and a temporary quarantine directory reach the server through ProgramOptions, so
 * requests act only on the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/autostart_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

using nlohmann::json;

class AutostartRoutesTest : public ::testing::Test {
protected:
    AutostartRoutesTest() : server(options()) {}
    ProgramOptions options() {
        ProgramOptions o;
        o.autostartLocations = fixture.locations();
        o.quarantineDir = test::TempDir::toUtf8(dir.path() / "quarantine");
        return o;
    }
    httplib::Result post(const std::string& path, const json& body) {
        return server.client()->Post(path.c_str(), body.dump(), "application/json");
    }
    // Builds a request body naming a value in the fixture's only location by hive, key path and
    // value name.
    json entry(const std::string& name) const {
        const auto& location = fixture.locations()[0];
        return {{"hive", location.hive}, {"keyPath", location.keyPath}, {"valueName", test::AutostartFixture::valueName(name)}};
    }

    // fixture and dir are declared before server, so both exist when the constructor's options()
    // reads them.
    test::AutostartFixture fixture{1};
    test::TempDir dir;
    test::TestServer server;
};

// The entry an alert named goes (into quarantine where entries are files); keeping
// one touches nothing; both are remembered.
TEST_F(AutostartRoutesTest, RemovesOrKeepsTheEntryAnAlertNamed) {
    fixture.writeValue(0, "updater", "/tmp/updater --silent");
    fixture.writeValue(0, "notes", "/usr/bin/notes");
    const auto removed = post("/api/autostart/remove", entry("updater"));
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(json::parse(removed->body)["status"], "removed");
    EXPECT_FALSE(fixture.hasValue(0, "updater"));
    const auto kept = post("/api/autostart/keep", entry("notes"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(json::parse(kept->body)["status"], "kept");
    EXPECT_TRUE(fixture.hasValue(0, "notes"));

    // History comes newest first, so the keep is listed before the remove.
    std::vector<std::string> kinds;
    for (const HistoryEvent& event : server.program().history.events(0, 10, {})) kinds.push_back(event.kind + ":" + event.outcome);
    EXPECT_EQ(kinds, (std::vector<std::string>{"autostart_keep:ok", "autostart_remove:ok"}));

    // Gone already; a location nobody watches; a body that names nothing.
    EXPECT_EQ(post("/api/autostart/remove", entry("updater"))->status, 404);
    // The same value name under a key path outside the watched locations gets 403, and the value
    // of that name in the watched location stays.
    json elsewhere = entry("notes");
    elsewhere["keyPath"] = "Software\\Elsewhere";
    EXPECT_EQ(post("/api/autostart/remove", elsewhere)->status, 403);
    EXPECT_TRUE(fixture.hasValue(0, "notes"));
    EXPECT_EQ(post("/api/autostart/remove", json::object())->status, 400);
    EXPECT_EQ(post("/api/autostart/keep", json::array())->status, 400);
}

}  // namespace
}  // namespace quillvarden

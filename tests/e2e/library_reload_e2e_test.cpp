#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMarkerRule =
    "rule Reload_Marker { meta: severity = \"high\"\n strings: $a = \"qv-reload-marker\"\n condition: $a }\n";

json getJson(const std::string& route) { return json::parse(client()->Get(route.c_str())->body); }

json postJson(const std::string& route, const json& body) {
    const auto reply = client()->Post(route.c_str(), body.dump(), "application/json");
    if (!reply) return json{{"httpStatus", 0}};
    json answer = json::parse(reply->body);
    answer["httpStatus"] = reply->status;
    return answer;
}

// A rule file added and loaded while a scan of 2,000 files runs: the files scanned
// after the reload are judged by the new rule, none is lost or judged twice, and a
// broken file beside it is named while the rest of the library stands.
TEST(LibraryReload, ARuleAddedDuringAScanJudgesTheFilesAfterIt) {
    ASSERT_FALSE(portInUse());
    TempRoot root;
    const fs::path data = root.path() / "data";
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) {
        writeFile(data / ("d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".js"),
                  "var note = 'qv-reload-marker " + std::to_string(i) + "';\n");
    }
    // Slow to scan, quick to write: a program of 99 MiB read and digested whole in each.
    const std::string slow = test::makeZip({{"payload.exe", "MZ" + std::string(99u << 20, '\0')}});
    ASSERT_FALSE(slow.empty());
    for (int i = 0; i < 30; ++i) writeFile(data / ("d" + std::to_string(i)) / "slow.zip", slow);

    AppProcess app(root.path());
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    const json before = getJson("/api/libraries")["summary"];
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(300));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data)}})["httpStatus"], 200);
    ASSERT_TRUE(stream.waitForText("\"scannedFiles\":1", std::chrono::seconds(60)));

    writeFile(app.appDir() / "rules" / "added.yar", kMarkerRule);
    writeFile(app.appDir() / "rules" / "broken.yar", "rule Broken { condition: }");
    const json reloaded = postJson("/api/libraries/reload", json::object());
    ASSERT_EQ(reloaded["status"], "ok") << reloaded.dump();
    EXPECT_EQ(reloaded["rules"], before["rules"].get<int>() + 1);
    EXPECT_EQ(reloaded["failedFiles"], 1);
    ASSERT_TRUE(stream.waitForEvent("libraries_reloaded"));
    ASSERT_TRUE(stream.waitForEvent("scan_done", std::chrono::seconds(600)));
    EXPECT_NE(stream.text().find("\"outcome\":\"completed\""), std::string::npos);

    std::set<std::string> found;
    const json threats = getJson("/api/threats");
    for (const json& threat : threats["threats"]) {
        if (threat["ruleName"] == "Reload_Marker") {
            EXPECT_TRUE(found.insert(threat["filePath"].get<std::string>()).second) << "twice: " << threat["filePath"];
        }
    }
    EXPECT_GT(found.size(), 0u) << "files scanned after the reload see the new rule";
    EXPECT_LT(found.size(), static_cast<std::size_t>(kFiles)) << "the reload came after the scan had begun";

    // The listing names the broken file and why; a scan now finds every file.
    bool namedBroken = false;
    const json listing = getJson("/api/libraries");
    for (const json& file : listing["files"]) {
        if (file["name"] == "broken.yar") namedBroken = !file["error"].get<std::string>().empty();
    }
    EXPECT_TRUE(namedBroken) << listing.dump();
    ASSERT_EQ(client()->Delete("/api/threats")->status, 200);
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data)}})["httpStatus"], 200);
    ASSERT_TRUE(stream.waitFor([](const std::string& text) {
        return text.find("event: scan_done") != text.rfind("event: scan_done");
    }, std::chrono::seconds(600)));
    std::size_t marked = 0;
    const json again = getJson("/api/threats");
    for (const json& threat : again["threats"]) marked += threat["ruleName"] == "Reload_Marker";
    EXPECT_EQ(marked, static_cast<std::size_t>(kFiles));
}

// Ten reloads in a row: each old library is freed once nothing uses it.
TEST(LibraryReload, TenReloadsLeaveMemoryFlat) {
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path());
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    // A library of some size, so that a leaked copy would show.
    std::string rules;
    for (int i = 0; i < 3000; ++i) {
        rules += "rule Many_" + std::to_string(i) + " { strings: $a = \"qv-many-" + std::to_string(i) +
                 "-marker\" $b = { 4D 5A ?? ?? " + std::to_string(10 + i % 80) + " } condition: $a or $b }\n";
    }
    writeFile(app.appDir() / "rules" / "many.yar", rules);
    // Reloads run on the server's worker threads, each of which the allocator gives a
    // heap of its own: a few rounds first, until every heap has had its share.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(postJson("/api/libraries/reload", json::object())["status"], "ok");
    const std::uint64_t settled = getJson("/api/health")["memoryBytes"];
    ASSERT_GT(settled, 0u);
    for (int i = 0; i < 10; ++i) {
        const json reply = postJson("/api/libraries/reload", json::object());
        ASSERT_EQ(reply["status"], "ok");
        EXPECT_GE(reply["externalRules"].get<int>(), 3000);
    }
    const std::uint64_t after = getJson("/api/health")["memoryBytes"];
    // One library of these rules takes several MiB; ten kept would take far more.
    EXPECT_LT(after, settled + (16u << 20)) << "settled " << settled << ", after ten reloads " << after;
}

}  // namespace
}  // namespace quillvarden

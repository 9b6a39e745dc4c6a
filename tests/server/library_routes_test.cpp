/*
 * Drives the library routes of a running test server against a temporary user library folder.
 * Tests write rule and signature files to disk and call the reload or import route. They then
 * check the JSON reply, the listing route, the stream of server events, the event history and what
 * the engine itself matches.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process_paths.h"
#include "tests/support/archive_builder.h"
#include "tests/support/event_stream_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Matches any data holding the marker text, so a match on the sample below proves that the rule
// file was loaded.
const std::string kRule = "rule Imported_Marker { strings: $a = \"qv-import-marker\" condition: $a }\n";

// Points both the library search bases and the user folder at the same "user" subfolder, so reload
// picks up files written there and import copies into it.
ProgramOptions librariesIn(const test::TempDir& dir) {
    ProgramOptions options;
    options.libraryBases = {dir.str() + "/user"};
    options.userLibraryFolder = dir.str() + "/user";
    return options;
}

// Parses the reply body and adds the HTTP status under "httpStatus", so callers can check both in
// one value. No reply at all throws, and json::parse throws if the body is not JSON.
json postJson(test::TestServer& server, const std::string& route, const json& body) {
    const auto reply = server.client()->Post(route.c_str(), body.dump(), "application/json");
    if (!reply) throw std::runtime_error("no reply from " + route);
    json answer = json::parse(reply->body);
    answer["httpStatus"] = reply->status;
    return answer;
}

// A rule file dropped into the folder loads on request, and the pages hear of it.
TEST(LibraryRoutes, ReloadTakesNewFilesAndTellsThePages) {
    test::TempDir dir;
    test::TestServer server(librariesIn(dir));
    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(stream.waitUntilConnected());
    const json empty = json::parse(server.client()->Get("/api/libraries")->body);
    EXPECT_TRUE(empty["files"].empty());
    // The base is joined with '/' but "rules" with the platform separator, so on Windows the
    // expected text mixes both separators.
    EXPECT_EQ(empty["userRulesDir"], dir.str() + "/user" + platform::kPathSeparator + "rules");

    dir.write("user/rules/new.yar", kRule);
    // broken.yar does not compile, so it counts under failedFiles while new.yar adds one external
    // rule.
    dir.write("user/rules/broken.yar", "rule {");
    const json reloaded = postJson(server, "/api/libraries/reload", json::object());
    EXPECT_EQ(reloaded["status"], "ok");
    EXPECT_EQ(reloaded["externalRules"], 1);
    EXPECT_EQ(reloaded["failedFiles"], 1);
    ASSERT_TRUE(stream.waitForEvent("libraries_reloaded"));

    const json listing = json::parse(server.client()->Get("/api/libraries")->body);
    ASSERT_EQ(listing["files"].size(), 2u);
    for (const json& file : listing["files"]) {
        // Both files are listed, but only the one that failed to compile carries a non-empty
        // error.
        EXPECT_EQ(file["error"].get<std::string>().empty(), file["name"] == "new.yar") << file.dump();
    }
    const std::string sample = "qv-import-marker";
    EXPECT_EQ(server.program().engine.matchRules("f", {sample.begin(), sample.end()}).size(), 1u);
    // The reload is also recorded once in the event history, filtered here by its kind.
    EXPECT_EQ(json::parse(server.client()->Get("/api/history/events?kind=libraries_reloaded")->body)["events"].size(), 1u);
}

TEST(LibraryRoutes, ImportTakesRuleAndSignatureFilesFromFilesFoldersAndArchives) {
    test::TempDir dir;
    test::TestServer server(librariesIn(dir));
    const std::string loose = test::TempDir::toUtf8(dir.write("in/loose.yar", kRule));
    dir.write("in/folder/deep/list.sha256", std::string(64, 'c') + " Sig.C\n");
    dir.write("in/folder/readme.md", "not a library");
    dir.write("in/folder/LICENSE.txt", "not a digest list either");  // a .txt in a folder is a read-me
    dir.write("in/folder/other/loose.yar", kRule);  // the same name as a file chosen before it
    // A member named to climb out of the folder lands inside it, by its own name.
    const std::string zip = test::makeZip({{"../../escape.yar", kRule}, {"sigs/more.hdb", std::string(64, 'd') + " D\n"},
                                           {"notes.txt.bak", "x"}});
    ASSERT_FALSE(zip.empty());
    const std::string archive = test::TempDir::toUtf8(dir.write("in/pack.zip", zip));
    const std::string other = test::TempDir::toUtf8(dir.write("in/photo.jpg", "x"));

    // The five paths mix a rule file, a folder, an archive, an unsupported file and a path that
    // does not exist. Four library files are copied and three inputs are refused.
    const json reply = postJson(server, "/api/libraries/import",
                                {{"paths", {loose, dir.str() + "/in/folder", archive, other, dir.str() + "/missing"}}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_TRUE(reply["reloaded"]);
    EXPECT_EQ(reply["copied"].size(), 4u) << reply.dump();
    EXPECT_EQ(reply["refused"].size(), 3u) << reply.dump();
    for (const char* name : {"user/rules/loose.yar", "user/rules/escape.yar", "user/signatures/list.sha256",
                             "user/signatures/more.hdb"}) {
        EXPECT_TRUE(fs::exists(fs::path(dir.str()) / name)) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir.str()) / "escape.yar"));
    EXPECT_FALSE(fs::exists(fs::path(dir.str()) / "user/signatures/LICENSE.txt"));
    // Two one-line digest lists give two hashes. The second loose.yar is not counted again, so the
    // rule count stays at two.
    EXPECT_EQ(reply["summary"]["externalHashes"], 2);
    EXPECT_EQ(reply["summary"]["externalRules"], 2) << "loose.yar and escape.yar";

    // A request whose only path is refused gets "nothing" instead of "ok".
    EXPECT_EQ(postJson(server, "/api/libraries/import", {{"paths", {other}}})["status"], "nothing");
    // A missing paths key, an empty array and a non-string entry are each rejected with 400.
    for (const json& bad : {json::object(), json{{"paths", json::array()}}, json{{"paths", {1}}}}) {
        EXPECT_EQ(postJson(server, "/api/libraries/import", bad)["httpStatus"], 400) << bad.dump();
    }
}

}  // namespace
}  // namespace quillvarden

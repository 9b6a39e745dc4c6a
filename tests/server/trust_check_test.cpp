/*
 * Checks that POST /api/trust/check reports, for a given path, whether it is absolute, whether it
 * exists and whether it is a directory, across a real folder, a file, a missing child and a bare
 * relative name. It also checks that a body without path gets 400 and that checking leaves the
 * trust list empty.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

using nlohmann::json;

// The page asks before trusting a path that is not a folder written out in full.
TEST(TrustCheck, TellsMissingRelativeAndFilePathsApart) {
    test::TempDir dir;
    // The server is started with default options; dir only supplies the paths to check.
    test::TestServer server;
    const std::string folder = dir.str();
    const std::string file = test::TempDir::toUtf8(dir.write("a.txt", "x"));
    struct Case {
        std::string path;
        bool absolute, exists, isDirectory;
    };
    const Case cases[] = {
        {folder, true, true, true},
        {file, true, true, false},
        {folder + "/不存在", true, false, false},
        {"Downloads", false, false, false},
    };
    for (const Case& c : cases) {
        const auto reply = server.client()->Post("/api/trust/check", json{{"path", c.path}}.dump(), "application/json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << c.path;
        const json answer = json::parse(reply->body);
        EXPECT_EQ(answer["absolute"], c.absolute) << c.path;
        EXPECT_EQ(answer["exists"], c.exists) << c.path;
        EXPECT_EQ(answer["isDirectory"], c.isDirectory) << c.path;
    }
    EXPECT_EQ(server.client()->Post("/api/trust/check", "{}", "application/json")->status, 400);
    EXPECT_EQ(server.client()->Get("/api/trust")->body, R"({"count":0,"dirs":[]})") << "checking adds nothing";
}

}  // namespace
}  // namespace quillvarden

// The API and the event stream answer only requests that carry this run's token;
// the page's files and preflights stay open so that the page can load and ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/api_token.h"
#include "server/api_token_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

using nlohmann::json;
// The exact body every refused request must carry, compared byte for byte in the route test below.
constexpr const char* kUnauthorised = R"({"message":"未授权的请求","status":"error"})";

// Eight draws must each be 64 lowercase hex characters, the text form of 32 bytes, and all eight
// distinct; processApiToken, by contrast, must give the same value on every call within one
// process.
TEST(ApiToken, IsFreshHexOfThirtyTwoBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string token = generateApiToken();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(processApiToken(), processApiToken());
}

// constantTimeEquals must be true only for equal length and equal bytes: a prefix, a case change
// or an embedded NUL byte all compare unequal, and two empty strings compare equal.
TEST(ApiToken, ComparesWholeValues) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
        {"", "", true},       {"abc", "ABC", false}, {std::string("a\0c", 3), "abc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Members are built in declaration order, so dir_ exists before cwd_ makes it the working
// directory; the page is then written under web/ there, and the page test expects exactly that
// content at "/".
class ApiAccessTest : public ::testing::Test {
protected:
    ApiAccessTest() : cwd_(dir_.path()) { dir_.write("web/index.html", "<h1>羽岚</h1>"); }

    test::TempDir dir_;
    test::ScopedCurrentDir cwd_;
};

TEST_F(ApiAccessTest, EveryRouteNeedsTheToken) {
    test::TestServer server;
    const std::string token = server.token();
    // Right length and alphabet but not this run's token, so a refusal cannot rest on the format
    // alone.
    const std::string wrong = std::string(64, '0');
    struct Route {
        std::string method, path;
    };
    const std::vector<Route> routes = {
        {"GET", "/api/threats"},     {"DELETE", "/api/threats"}, {"POST", "/api/quarantine"},
        {"POST", "/api/delete"},     {"GET", "/api/trust"},      {"POST", "/api/trust"},
        {"DELETE", "/api/trust"},    {"POST", "/api/scan"},      {"POST", "/api/scan/stop"},
        {"GET", "/api/scan/progress"}, {"GET", "/ws"},           {"GET", "/api/no-such-route"},
    };
    struct Credential {
        std::string what;
        httplib::Headers headers;
        std::string query;
        bool valid;
    };
    // Only the last two credentials are valid; every other one must be refused, including this
    // run's token sent beside a wrong one or a wrong header beside a right query.
    const std::vector<Credential> credentials = {
        {"none", {}, "", false},
        {"wrong header", {{kApiTokenHeader, wrong}}, "", false},
        {"short header", {{kApiTokenHeader, token.substr(0, 63)}}, "", false},
        {"empty header", {{kApiTokenHeader, ""}}, "", false},
        {"wrong query", {}, "?token=" + wrong, false},
        {"two headers", {{kApiTokenHeader, token}, {kApiTokenHeader, wrong}}, "", false},
        {"wrong header, right query", {{kApiTokenHeader, wrong}}, "?token=" + token, false},
        {"header", {{kApiTokenHeader, token}}, "", true},
        {"query", {}, "?token=" + token, true},
    };
    for (const Route& route : routes) {
        for (const Credential& credential : credentials) {
            const std::string what = route.method + " " + route.path + " with " + credential.what;
            // Only GET requests may carry the token in their address.
            const bool admitted = credential.valid && (credential.query.empty() || route.method == "GET");
            httplib::Request req;
            req.method = route.method;
            req.path = route.path + credential.query;
            req.headers = credential.headers;
            // The Host header names the loopback address and this server's port, as a request from
            // the served page would.
            req.headers.emplace("Host", "127.0.0.1:" + std::to_string(server.port()));
            // Non-GET requests get an empty JSON object as body, the same for every credential, so
            // only the credential varies between cases.
            if (route.method != "GET") {
                req.body = "{}";
                req.headers.emplace("Content-Type", "application/json");
            }
            if (route.path == "/ws" && admitted) continue;  // an open stream; covered below
            auto client = server.clientWithoutToken();
            auto res = client->send(req);
            ASSERT_TRUE(res) << what;
            // An admitted request may still fail for other reasons, such as the unknown route or
            // an empty body, so only 401 is ruled out.
            if (admitted) {
                EXPECT_NE(res->status, 401) << what;
            } else {
                EXPECT_EQ(res->status, 401) << what;
                EXPECT_EQ(res->body, kUnauthorised) << what;
                EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << what;
                // Body, JSON content type and a single Access-Control-Allow-Origin header are
                // checked on every refusal, so a 401 looks the same whichever route gave it.
                EXPECT_EQ(res->get_header_value_count("Access-Control-Allow-Origin"), 1u) << what;
            }
        }
    }
    // Neither the admitted POST to /api/trust with an empty object nor any refused request may
    // have added a trusted directory.
    EXPECT_TRUE(server.program().engine.listTrustedDirs().empty());
}

TEST_F(ApiAccessTest, StreamOpensWithTheTokenInItsAddress) {
    test::TestServer server;
    test::EventStreamReader stream(server.port(), server.token());
    ASSERT_TRUE(stream.waitUntilConnected());
    EXPECT_EQ(stream.status(), 200);
    // A reader with an empty token is answered 401, and only the accepted stream counts toward the
    // hub's clients.
    test::EventStreamReader refused(server.port(), "");
    ASSERT_TRUE(refused.waitUntilConnected());
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(server.program().hub.clientCount(), 1u);
}

TEST_F(ApiAccessTest, PageAndPreflightNeedNoToken) {
    test::TestServer server;
    auto client = server.clientWithoutToken();
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<h1>羽岚</h1>");
    // A preflight OPTIONS on a protected route is answered 204 without any token.
    auto preflight = client->Options("/api/delete");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    // A foreign origin is still refused first, token or not.
    auto foreign = server.client()->Get("/api/threats", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

TEST(PublishedApiToken, ReplacesTheLastRunsFileAndRemovesItsOwnAtExit) {
    test::TempDir dir;
    // The file starts with another run's content, so the first publisher must replace an existing
    // file, not only create one.
    const std::string path = test::TempDir::toUtf8(dir.write("api-token", "the last run's token"));
    {
        PublishedApiToken published(path, "first");
        ASSERT_TRUE(published.published());
        EXPECT_EQ(test::readFile(path), "first");
    }
    // Leaving the scope removes the file this publisher wrote.
    EXPECT_FALSE(std::filesystem::exists(path));

    // Another run replaced it meanwhile: its file stays.
    {
        PublishedApiToken published(path, "mine");
        ASSERT_TRUE(published.published());
        dir.write("api-token", "theirs");
    }
    // The publisher found content other than its own at exit and left the file as it was.
    EXPECT_EQ(test::readFile(path), "theirs");

    // Publishing fails into a directory that does not exist and for an empty token; neither
    // touches the existing file.
    PublishedApiToken nowhere(dir.str() + "/missing/api-token", "x");
    EXPECT_FALSE(nowhere.published());
    PublishedApiToken noToken(path, "");
    EXPECT_FALSE(noToken.published());
    EXPECT_EQ(test::readFile(path), "theirs");
}

TEST(PageAddress, CarriesTheTokenInTheFragment) {
    // The token goes after '#', the URL fragment, which browsers keep out of the requests they
    // send.
    EXPECT_EQ(pageAddressWithToken("127.0.0.1", 8910, "ab12"), "http://127.0.0.1:8910/#token=ab12");
}

}  // namespace
}  // namespace quillvarden

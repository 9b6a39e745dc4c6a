/*
 * End-to-end checks against a live app process over real HTTP. The RunningApp fixture supplies a
 * started instance and a client(), and each test inspects status, headers and bodies. The tests
 * cover the cross-origin preflight answer, serving the page with 404 and 403 for an unknown path
 * or a foreign Origin, paths that try to climb above the web folder, and the keep-alive event
 * stream on /ws. They also cover a second instance failing to bind the same port, and a stop
 * signal ending the process with exit code 0 even while a stream is open.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"

namespace quillvarden::e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(RunningApp, AnswersPreflightWithCrossOriginHeadersOnce) {
    auto res = client()->Options("/api/anything");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
    EXPECT_EQ(res->body, "");
    // Counting the header catches it being sent twice, which get_header_value alone would not
    // reveal because it returns only one of the values.
    EXPECT_EQ(res->headers.count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
}

TEST_F(RunningApp, ServesThePageAndRefusesOtherSites) {
    auto page = client()->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("羽岚"), std::string::npos);

    auto missing = client()->Get("/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "");

    auto foreign = client()->Get("/", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

TEST_F(RunningApp, PageFilesNeverReachOutsideTheWebFolder) {
    // The API token lies one folder above the page's files: the prize of a traversal.
    const std::string token = apiToken();
    ASSERT_EQ(token.size(), 64u);
    // Each path spells the parent step differently: plain, percent-encoded in either case, with a
    // backslash, after a dot segment, with doubled slashes, and double-encoded as %252e, which
    // still leaves %2e after one decoding pass.
    for (const char* path : {"/../api-token", "/%2e%2e/api-token", "/%2E%2E%2Fapi-token", "/..%2fapi-token",
                             "/..%5capi-token", "/..\\api-token", "/./../api-token", "/css/../../api-token",
                             "//api-token", "/....//api-token", "/%252e%252e/api-token"}) {
        auto res = client()->Get(path);
        if (!res) continue;  // a connection the server closed refuses too
        EXPECT_NE(res->status, 200) << path;
        // Checking the body as well as the status covers a refusal answered with some other code
        // that still carries the token's contents.
        EXPECT_EQ(res->body.find(token), std::string::npos) << path;
    }
}

TEST_F(RunningApp, StreamsKeepAliveFrames) {
    auto c = client();
    std::string received;
    int status = 0;
    std::string contentType;
    c->Get(
        "/ws",
        [&](const httplib::Response& res) {
            status = res.status;
            contentType = res.get_header_value("Content-Type");
            return true;
        },
        [&](const char* data, std::size_t length) {
            received.append(data, length);
            // Returning false once the first keep-alive frame is in stops httplib reading, so Get
            // returns instead of waiting on an endless stream. The exact-equality check below then
            // shows nothing else came with it.
            return received.find(": keep-alive\n\n") == std::string::npos;
        });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(contentType, "text/event-stream");
    EXPECT_EQ(received, ": keep-alive\n\n");
}

TEST_F(RunningApp, SecondInstanceCannotTakeThePort) {
    TempRoot root;
    // The new instance gets its own empty root but the same listening address as the fixture's
    // instance, so it must fail to bind and exit by itself within the wait.
    AppProcess second(root.path());
    const auto code = second.waitForExit(120s);
    ASSERT_TRUE(code.has_value()) << "the second instance kept running";
    EXPECT_NE(*code, 0);
    EXPECT_NE(second.standardError().find("无法监听 127.0.0.1:8910"), std::string::npos)
        << second.standardError();
    // The first one still serves.
    auto res = client()->Options("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
}

TEST(StoppingTheApp, StopRequestEndsItCleanly) {
    // Wine turns SIGINT into the console's Ctrl+C event.
    std::vector<int> signals = {SIGINT};
    // Under Wine only SIGINT is tried; natively each signal gets its own fresh root and process.
    if (!runsUnderWine()) signals.push_back(SIGTERM);
    for (const int sig : signals) {
        TempRoot root;
        AppProcess app(root.path());
        ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
        // An open stream must not hold the stop up until its next keep-alive.
        std::atomic<bool> streamEnded{false};
        std::thread stream([&] {
            client()->Get("/ws", [&](const char*, std::size_t) { return true; });
            streamEnded = true;
        });
        // The pause lets the stream thread connect before the signal. The process must then exit
        // within 10 seconds and the stream's Get must return, or join below would block.
        std::this_thread::sleep_for(500ms);
        app.signal(sig);
        const auto code = app.waitForExit(10s);
        ASSERT_TRUE(code.has_value()) << "signal " << sig;
        EXPECT_EQ(*code, 0) << app.standardError();
        stream.join();
        EXPECT_TRUE(streamEnded);
        EXPECT_NE(app.standardOutput().find("服务已停止"), std::string::npos) << app.standardOutput();
    }
}

}  // namespace
}  // namespace quillvarden::e2e

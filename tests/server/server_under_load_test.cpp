// The server as an attacker with the token would press it: a thousand requests during
// a scan, a hundred quarantines of one file at once, every stream slot taken with half
// of the readers stalled. Every request gets its answer and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/quarantine_vault.h"
#include "server/threat_list.h"
#include "tests/support/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ServerUnderLoad : public ::testing::Test {
protected:
    // A 200 ms quiet interval; every other hub limit stays at its default, including the client
    // cap used below.
    ServerUnderLoad() : server(test::optionsIn(dir, SseHubLimits{std::chrono::milliseconds(200)})) {}

    test::TempDir dir;
    test::TestServer server;
};

TEST_F(ServerUnderLoad, AThousandRequestsDuringAScanAllGetTheirAnswers) {
    // Three hundred tiny files spread over seven subdirectories keep the scan running while the
    // requests arrive.
    for (int i = 0; i < 300; ++i) dir.write("tree/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".exe", "MZ");
    const std::string tree = test::TempDir::toUtf8(dir.path() / "tree");
    ASSERT_EQ(server.client()->Post("/api/scan", json{{"path", tree}}.dump(), "application/json")->status, 200);

    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> callers;
    // Forty threads of twenty-five requests each: 1000 requests in all.
    for (int t = 0; t < 40; ++t) {
        callers.emplace_back([&, t] {
            auto client = server.client();
            for (int i = 0; i < 25; ++i) {
                const char* paths[] = {"/api/health", "/api/threats", "/api/scan/progress", "/api/trust",
                                       "/api/quarantine"};
                // Every sixth request by (t + i) asks for another scan; the rest cycle through
                // five read routes.
                httplib::Result res = (t + i) % 6 == 0
                                          ? client->Post("/api/scan", json{{"path", tree}}.dump(), "application/json")
                                          : client->Get(paths[(t + i) % 5]);
                if (!res) {
                    ++wrong;
                    ADD_FAILURE() << httplib::to_string(res.error());  // no answer at all
                    continue;
                }
                ++answered;
                // 409 is a right answer for a scan requested while another runs; any other status
                // besides 200 counts as wrong.
                if (res->status != 200 && res->status != 409) ++wrong;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), 1000);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServerUnderLoad, AHundredQuarantinesOfOneFileMoveItOnceAndKeepItsRecord) {
    const std::string path = test::TempDir::toUtf8(dir.write("dl/eicar.com", test::kEicar));
    ThreatInfo threat;
    threat.filePath = path;
    threat.fileName = "eicar.com";
    // Registering the path as a threat makes it a file the quarantine route will act on.
    server.program().threats.add(threat);

    std::atomic<int> ok{0}, failed{0}, other{0};
    std::vector<std::thread> callers;
    // A hundred threads post the same file at once; only one may move it.
    for (int t = 0; t < 100; ++t) {
        callers.emplace_back([&] {
            auto res = server.client()->Post("/api/quarantine", json{{"filePath", path}}.dump(), "application/json");
            if (!res || res->status != 200) {
                ++other;  // 403 once the entry is marked: the file is no longer pending
                return;
            }
            (json::parse(res->body)["status"] == "ok" ? ok : failed)++;
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(ok.load(), 1);
    // Every thread lands in exactly one of the three counters.
    EXPECT_EQ(ok + failed + other, 100);
    EXPECT_FALSE(fs::exists(path));
    const std::string vault = server.program().quarantineDir;
    // The vault copy is named from the original file name plus .quarantine and holds the original
    // bytes.
    EXPECT_EQ(test::readFile(fs::path(vault) / "eicar.com.quarantine"), test::kEicar);
    // The one copy can still go back where it came from.
    std::string restoredTo;
    // Restoring that one copy writes the file back to its original path.
    ASSERT_EQ(restoreFromQuarantine(vault, "eicar.com.quarantine", restoredTo), QuarantineOutcome::Done);
    EXPECT_EQ(test::readFile(path), test::kEicar);
}

TEST_F(ServerUnderLoad, EveryStreamSlotTakenWithHalfTheReadersStalled) {
    // Every slot the hub allows gets a stream, half of them stalled.
    const std::size_t slots = server.program().hub.limits().maxClients;
    std::atomic<bool> stop{false};
    std::atomic<int> readersGotEvents{0};
    std::vector<std::thread> streams;
    for (std::size_t i = 0; i < slots; ++i) {
        // Odd-numbered streams stall; even-numbered ones keep reading.
        const bool stalls = i % 2 == 1;
        streams.emplace_back([&, stalls] {
            auto client = server.client();
            // A 3-second read timeout bounds how long a stream can sit without data.
            client->set_read_timeout(3);
            bool counted = false;
            client->Get("/ws", [&](const char* data, std::size_t size) {
                if (stalls) {
                    // Takes its first bytes, then reads nothing more until the end.
                    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // Returning false from the receiver ends the request, letting the stalled
                    // thread finish once stop is set.
                    return false;
                }
                if (!counted && std::string(data, size).find("event: threat") != std::string::npos) {
                    counted = true;
                    ++readersGotEvents;
                }
                // Readers keep accepting data until stop is set.
                return !stop.load();
            });
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Streams connect on their own threads, so this polls until the hub counts all of them or the
    // 10-second deadline passes.
    while (server.program().hub.clientCount() < slots && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server.program().hub.clientCount(), slots);
    // With every slot taken, one more stream gets 503 right away.
    EXPECT_EQ(server.client()->Get("/ws")->status, 503);  // one more is refused, not queued

    // The API still answers, and broadcasts reach every reader.
    for (int i = 0; i < 200; ++i) server.program().hub.broadcast("threat", "{\"n\":" + std::to_string(i) + "}");
    auto health = server.client()->Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Waits, under the same deadline, for the reading streams to report a threat frame; the
    // stalled ones never count.
    while (readersGotEvents.load() < static_cast<int>(slots / 2) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readersGotEvents.load(), static_cast<int>(slots / 2));
    stop = true;
    // closeAll ends every stream on the server side, so each Get returns and the joins complete.
    server.program().hub.closeAll();
    for (std::thread& stream : streams) stream.join();
}

}  // namespace
}  // namespace quillvarden

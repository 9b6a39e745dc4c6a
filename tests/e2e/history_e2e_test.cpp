#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

json getJson(const std::string& route) { return json::parse(client()->Get(route.c_str())->body); }

// Killed in the middle of a scan, the program comes back with what it had written
// a second before: the scan (as not finished), its detections, each waiting for
// action in the threat list, and a database it opens without complaint.
TEST(HistoryAcrossRuns, AProgramKilledMidScanKeepsAllButItsLastSecond) {
    ASSERT_FALSE(portInUse());
    TempRoot root;
    const fs::path data = root.path() / "data";
    for (int i = 0; i < 8; ++i) writeFile(data / ("a" + std::to_string(i)) / "eicar.com", kEicar);
    // Slow to scan, quick to write: each holds a program of 99 MiB that is read and
    // digested whole, and a test file, so that detections come all through the scan.
    const std::string slow =
        test::makeZip({{"eicar.com", kEicar}, {"payload.exe", "MZ" + std::string(99u << 20, '\0')}});
    ASSERT_FALSE(slow.empty());
    for (int i = 0; i < 80; ++i) writeFile(data / ("b" + std::to_string(i)) / "disk.zip", slow);

    std::size_t seenBeforeTheKill = 0;
    {
        AppProcess app(root.path());
        ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
        test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(120));
        ASSERT_TRUE(stream.waitUntilConnected());
        ASSERT_EQ(client()->Post("/api/scan", json{{"path", programPath(data)}}.dump(), "application/json")->status, 200);
        ASSERT_TRUE(stream.waitForText("event: threat"));
        for (const auto& event : stream.events()) seenBeforeTheKill += event.name == "threat";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(stream.text().find("event: scan_done"), std::string::npos) << "the scan must still run";
        app.kill();
    }

    AppProcess again(root.path());
    ASSERT_TRUE(again.waitUntilServing()) << again.standardError();
    EXPECT_EQ(again.standardError().find("已损坏"), std::string::npos) << again.standardError();
    const json scans = getJson("/api/history/scans");
    ASSERT_EQ(scans["count"], 1);
    EXPECT_EQ(scans["scans"][0]["outcome"], "interrupted");
    EXPECT_EQ(scans["scans"][0]["targets"], json::array({programPath(data)}));
    const json found = getJson("/api/history/events?kind=detection&limit=500");
    EXPECT_GE(found["count"].get<std::size_t>(), seenBeforeTheKill);
    const json threats = getJson("/api/threats");
    EXPECT_GE(threats["count"].get<std::size_t>(), seenBeforeTheKill) << "each waits for action again";
    for (const json& threat : threats["threats"]) {
        EXPECT_FALSE(threat["quarantined"].get<bool>());
        EXPECT_FALSE(threat["gone"].get<bool>());
    }
}

}  // namespace
}  // namespace quillvarden::e2e

/*
 * Drives the shared running program through its HTTP API the way its page would, then reads the
 * event log back with eventLogLines, which checks each line against the ECS schema as it is read.
 * The test first does every logged kind of action: a scan, quarantining, restoring and purging a
 * file, a delete, adding and removing trust, stopping and starting protection, starting and
 * stopping the monitor, and reloading the libraries. It then turns the log off, scans, and turns
 * it on again. The server-sent event stream tells the test when each scan has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/event_log_lines.h"
#include "tests/support/engine_samples.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class EventLogE2E : public RunningApp {};

// What a user does at the page, each a line an administrator's log engine can read.
TEST_F(EventLogE2E, WhatTheUserDoesIsLoggedOneEcsLineEach) {
    const fs::path data = root_->path() / "data";
    writeFile(data / "eicar.com", test::kEicar);
    writeFile(data / "other.com", test::kEicar);
    // This is the third file holding the test content, so one scan of the folder reports three
    // detections.
    writeFile(data / "caf\xe9.com", test::kEicar);  // a name that is not UTF-8: its line is still JSON
    const std::string eicar = programPath(data / "eicar.com");
    const std::string other = programPath(data / "other.com");
    // The stream is connected before the scan is posted, so that scan_done cannot pass before the
    // reader listens.
    test::EventStreamReader stream(kPort, apiToken(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data)}})->status, 200);
    ASSERT_TRUE(stream.waitForEvent("scan_done")) << stream.text();

    // eicar.com is quarantined, restored to its place, quarantined a second time, and purged. This
    // is why file-quarantined must appear twice further down.
    ASSERT_EQ(json::parse(postJson("/api/quarantine", {{"filePath", eicar}})->body)["status"], "ok");
    const json vault = json::parse(client()->Get("/api/quarantine")->body);
    ASSERT_EQ(vault["count"], 1);
    const std::string name = vault["items"][0]["name"];
    ASSERT_EQ(postJson("/api/quarantine/restore", {{"name", name}})->status, 200);
    ASSERT_EQ(json::parse(postJson("/api/quarantine", {{"filePath", eicar}})->body)["status"], "ok");
    ASSERT_EQ(postJson("/api/quarantine/purge", {{"name", name}})->status, 200);
    ASSERT_EQ(json::parse(postJson("/api/delete", {{"filePath", other}})->body)["status"], "ok");

    // The path is taken before the folder exists; the folder is made before the trust request
    // names it.
    const std::string trusted = programPath(root_->path() / "tools");
    fs::create_directories(root_->path() / "tools");
    ASSERT_EQ(postJson("/api/trust", {{"path", trusted}})->status, 200);
    ASSERT_EQ(client()->Delete("/api/trust", json({{"path", trusted}}).dump(), "application/json")->status, 200);
    // Stopping and starting exec protection logs protection-disabled and protection-enabled.
    ASSERT_EQ(postJson("/api/exec-protection", {{"action", "stop"}})->status, 200);
    ASSERT_EQ(postJson("/api/exec-protection", {{"action", "start"}})->status, 200);
    ASSERT_EQ(postJson("/api/monitor", {{"action", "start"}, {"path", programPath(data)}})->status, 200);
    ASSERT_EQ(postJson("/api/monitor", {{"action", "stop"}})->status, 200);
    ASSERT_EQ(client()->Post("/api/libraries/reload")->status, 200);

    // Off: nothing is written, not even a scan; on again: written as before.
    ASSERT_EQ(json::parse(postJson("/api/event-log", {{"enabled", false}})->body)["enabled"], false);
    writeFile(data / "quiet.com", test::kEicar);
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data / "quiet.com")}})->status, 200);
    // find and rfind differ only when "event: scan_done" occurs at least twice, so this waits for
    // the quiet scan to end.
    ASSERT_TRUE(stream.waitFor([](const std::string& text) {
        return text.find("event: scan_done") != text.rfind("event: scan_done");
    })) << stream.text();
    const json on = json::parse(postJson("/api/event-log", {{"enabled", true}})->body);
    EXPECT_EQ(on["enabled"], true);
    EXPECT_EQ(on["file"], programPath(app_->appDir() / "logs" / "events.ndjson"));

    const fs::path appDir = app_->appDir();
    // The log's own "on" is its last line here.
    const auto turnedOn = [&] {
        // waitForLoggedAction returns as soon as any protection-enabled line exists, and exec
        // protection's start wrote one earlier. The loop below therefore polls every 100 ms for up
        // to 15 s until the line whose setting is event_log shows up.
        for (const json& line : waitForLoggedAction(appDir, "protection-enabled")) {
            if (line["quillvarden"]["setting"]["name"] == "event_log") return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!turnedOn() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(turnedOn());
    std::multiset<std::string> actions;
    // The multiset keeps duplicates, so count() gives how many times each action was logged.
    for (const json& line : eventLogLines(appDir)) actions.insert(line["event"]["action"].get<std::string>());
    for (const char* action : {"scan-started", "threat-detected", "scan-ended", "file-quarantined", "file-restored",
                               "quarantine-purged", "file-deleted", "trust-added", "trust-removed",
                               "protection-disabled", "protection-enabled", "libraries-reloaded"}) {
        EXPECT_GT(actions.count(action), 0u) << action;
    }
    // Only one scan-started line is expected, because the scan of quiet.com ran while the log was
    // off.
    EXPECT_EQ(actions.count("scan-started"), 1u);  // the scan while the log was off is not in it
    EXPECT_EQ(actions.count("file-quarantined"), 2u);

    const std::vector<json> detections = waitForLoggedAction(appDir, "threat-detected");
    ASSERT_FALSE(detections.empty());
    EXPECT_EQ(detections.front()["event"]["kind"], "alert");
    EXPECT_EQ(detections.front()["observer"]["product"], "Quillvarden Antivirus");
    const auto named = [&](const std::string& fragment) {
        return std::any_of(detections.begin(), detections.end(), [&](const json& line) {
            return line["file"]["path"].get<std::string>().find(fragment) != std::string::npos;
        });
    };
    // U+FFFD for the byte; under Wine the name reaches the program as Wine reads it.
    EXPECT_TRUE(runsUnderWine() ? named("caf") : named("caf\xEF\xBF\xBD.com"));
    const std::vector<json> ended = waitForLoggedAction(appDir, "scan-ended");
    ASSERT_EQ(ended.size(), 1u);
    // The scan's threat total must equal the number of threat-detected lines, which is three, one
    // for each file holding the test content.
    EXPECT_EQ(ended.front()["quillvarden"]["scan"]["threats"], detections.size());
    EXPECT_EQ(ended.front()["event"]["outcome"], "success");
}

}  // namespace
}  // namespace quillvarden::e2e

// One recorded day of the running program: a scan that finds a threat, the file put into
// quarantine and back, a trusted folder added and removed, the switches turned, a file
// dropped into a watched folder, an autostart entry, a flagged program started, the
// libraries reloaded. What the page, the history and the event log heard of it must stay
// what they were, byte for byte apart from times, ids and this run's own paths: any
// change to how a finding travels through the program shows here first.
//
// The expected transcript of each target is kept under tests/e2e/recorded/; with
// QV_RECORD_FLOW=1 the test writes it instead of comparing (for a change that means to
// alter what the program says).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/event_log_lines.h"
#include "tests/e2e/machine_activity.h"
#include "tests/support/engine_samples.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEntryName = "QvRecordedFlow";

// Values that differ from run to run, whatever the program does: when, which process,
// which random name, which machine, and the bytes of a build's own program.
const std::set<std::string> kVaryingKeys = {"@timestamp", "atMs",        "created",   "detectedAtMs", "duration",
                                            "endedAtMs",  "hostname",    "pid",       "quarantinedAtMs",
                                            "start",      "startedAtMs", "timestampMs"};

class Transcript {
public:
    explicit Transcript(std::string root) : root_(std::move(root)) {}

    void section(const std::string& title) { text_ += "== " + title + "\n"; }
    void line(const std::string& kind, json value) {
        normalise(value);
        text_ += kind + " " + value.dump() + "\n";
    }
    const std::string& text() const { return text_; }

private:
    void normalise(json& value) {
        if (value.is_object()) {
            // A record of the program the test built: its size and digest are the build's.
            bool ofBuiltProgram = false;
            for (const auto& [key, member] : value.items()) {
                if (member.is_string() && member.get<std::string>().find("flagged-sleeper") != std::string::npos) {
                    ofBuiltProgram = true;
                }
            }
            for (auto& [key, member] : value.items()) {
                if (kVaryingKeys.count(key)) {
                    member = "<varies>";
                } else if (ofBuiltProgram && (key == "sha256" || key == "fileSize" || key == "size" || key == "hash")) {
                    member = "<build>";
                } else {
                    normalise(member);
                }
            }
            // Ids and names made up by this run.
            if (value.contains("event") && value["event"].is_object() && value["event"].contains("id")) {
                value["event"]["id"] = "<id>";
            }
            if (value.contains("host")) value["host"] = "<host>";
            if (value.contains("observer")) value["observer"]["version"] = "<version>";
        } else if (value.is_array()) {
            for (json& item : value) normalise(item);
        } else if (value.is_string()) {
            std::string text = value.get<std::string>();
            for (std::size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at)) {
                text.replace(at, root_.size(), "<root>");
            }
            for (const std::string& name : names_) {
                for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
                    text.replace(at, name.size(), "<quarantine-name>");
                }
            }
            value = text;
        }
    }

public:
    // A name this run made up (a quarantined file's), replaced wherever it appears.
    void madeUp(const std::string& name) { names_.push_back(name); }

private:
    std::string root_;
    std::vector<std::string> names_;
    std::string text_;
};

class RecordedFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(portInUse()) << "port 8910 is taken by another program";
        // Linux: autostart entries go into this test's own configuration folder.
        fs::create_directories(root_.path() / "config");
        ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
        app_ = std::make_unique<AppProcess>(root_.path());
        ::unsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(app_->waitUntilServing()) << app_->standardError();
    }
    void TearDown() override {
        removeAutostartEntry(kEntryName);
        app_.reset();
    }

    TempRoot root_;
    std::unique_ptr<AppProcess> app_;
};

TEST_F(RecordedFlow, WhatThePageTheHistoryAndTheLogHearStaysTheSame) {
    test::EventStreamReader stream(kPort, apiToken(), {}, 120s);
    ASSERT_TRUE(stream.waitUntilConnected());
    const auto waitFor = [&](const std::string& name, std::size_t count) {
        return stream.waitFor(
            [&](const std::string& text) {
                std::size_t seen = 0;
                for (const auto& event : test::parseSseEvents(text)) seen += event.name == name;
                return seen >= count;
            },
            60s);
    };

    // A scan that finds the test file and its digest; a clean program beside it.
    const fs::path data = root_.path() / "data";
    writeFile(data / "eicar.com", test::kEicar);
    writeFile(data / "clean.exe", "nothing to see");
    ASSERT_EQ(postJson("/api/scan", {{"path", programPath(data)}})->status, 200);
    ASSERT_TRUE(waitFor("scan_done", 1)) << stream.eventsText();

    // Into quarantine and back.
    const std::string eicar = programPath(data / "eicar.com");
    ASSERT_EQ(postJson("/api/quarantine", {{"filePath", eicar}})->status, 200);
    ASSERT_TRUE(waitFor("quarantined", 1)) << stream.eventsText();
    const json vault = json::parse(client()->Get("/api/quarantine")->body);
    ASSERT_EQ(vault["count"], 1) << vault.dump();
    const std::string name = vault["items"][0]["name"];
    ASSERT_EQ(postJson("/api/quarantine/restore", {{"name", name}})->status, 200);
    ASSERT_TRUE(waitFor("quarantine_restored", 1)) << stream.eventsText();

    // A trusted folder, added and removed.
    const std::string trusted = programPath(root_.path() / "tools");
    fs::create_directories(root_.path() / "tools");
    ASSERT_EQ(postJson("/api/trust", {{"path", trusted}})->status, 200);
    ASSERT_EQ(client()->Delete("/api/trust", json{{"path", trusted}}.dump(), "application/json")->status, 200);

    // The switches, each off and on again.
    ASSERT_EQ(postJson("/api/exec-protection", {{"action", "stop"}})->status, 200);
    ASSERT_EQ(postJson("/api/exec-protection", {{"action", "start"}})->status, 200);
    ASSERT_EQ(postJson("/api/protection", {{"action", "stop"}})->status, 200);
    ASSERT_EQ(postJson("/api/protection", {{"action", "start"}})->status, 200);
    ASSERT_TRUE(waitFor("protection_status", 2)) << stream.eventsText();

    // A test file moved into a watched folder.
    const fs::path watched = root_.path() / "watched";
    fs::create_directories(watched);
    ASSERT_EQ(postJson("/api/monitor", {{"action", "start"}, {"path", programPath(watched)}})->status, 200);
    writeFile(root_.path() / "moved.com", test::kEicar);
    fs::rename(root_.path() / "moved.com", watched / "moved.com");
    ASSERT_TRUE(waitFor("threat", 4)) << stream.eventsText();
    ASSERT_EQ(postJson("/api/monitor", {{"action", "stop"}})->status, 200);
    ASSERT_TRUE(waitFor("monitor_status", 2)) << stream.eventsText();

    // An autostart entry written by another program.
    ASSERT_TRUE(writeAutostartEntry(root_.path() / "config", kEntryName,
                                    runsUnderWine() ? "C:\\qv-flow\\updater.exe /quiet" : "/opt/qv-flow/updater --quiet"));
    ASSERT_TRUE(waitFor("protection_alert", 1)) << stream.eventsText();

    // A flagged program started beside it.
    const std::vector<std::string> command = startCommand(sleeperCopy(root_.path() / "programs", "flagged-sleeper", true));
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const bool blocked = waitFor("exec_blocked", 1);
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(blocked) << stream.eventsText();

    // The libraries read anew: the last thing the log will have.
    ASSERT_EQ(client()->Post("/api/libraries/reload", "", "application/json")->status, 200);
    ASSERT_TRUE(waitFor("libraries_reloaded", 1)) << stream.eventsText();
    ASSERT_FALSE(waitForLoggedAction(app_->appDir(), "libraries-reloaded", 30s).empty());

    Transcript transcript(programPath(root_.path()));
    transcript.madeUp(name);
    transcript.section("event stream");
    for (const auto& event : stream.events()) {
        const json data = json::parse(event.data);
        // How many steps a scan reports depends on the reader's pace; where it ends does not.
        if (event.name == "progress" && data["running"] == true) continue;
        transcript.line(event.name, data);
    }
    transcript.section("history: scans");
    const json scans = json::parse(client()->Get("/api/history/scans")->body);
    for (auto row = scans["scans"].rbegin(); row != scans["scans"].rend(); ++row) transcript.line("scan", *row);
    transcript.section("history: events");
    const json events = json::parse(client()->Get("/api/history/events?limit=500")->body);
    for (auto row = events["events"].rbegin(); row != events["events"].rend(); ++row) {
        json shown = *row;
        shown.erase("id");
        transcript.line(shown["kind"].get<std::string>(), shown);
    }
    transcript.section("event log");
    for (const json& line : eventLogLines(app_->appDir())) {
        transcript.line(line["event"]["action"].get<std::string>(), line);
    }

    const fs::path expected = fs::path(QV_SOURCE_DIR) / "tests" / "e2e" / "recorded" /
                              (runsUnderWine() ? "flow-windows.txt" : "flow-linux.txt");
    if (const char* record = std::getenv("QV_RECORD_FLOW"); record && std::string(record) == "1") {
        fs::create_directories(expected.parent_path());
        std::ofstream(expected, std::ios::binary) << transcript.text();
        GTEST_SKIP() << "recorded " << expected;
    }
    std::ifstream in(expected, std::ios::binary);
    ASSERT_TRUE(in) << "no recording at " << expected;
    std::ostringstream recorded;
    recorded << in.rdbuf();
    // Line by line, so that a difference names the line it is in.
    std::istringstream want(recorded.str()), got(transcript.text());
    std::string wanted, gotten;
    for (int number = 1;; ++number) {
        const bool moreWanted = static_cast<bool>(std::getline(want, wanted));
        const bool moreGot = static_cast<bool>(std::getline(got, gotten));
        if (!moreWanted && !moreGot) break;
        ASSERT_EQ(moreGot ? gotten : "<end>", moreWanted ? wanted : "<end>") << "line " << number << "\n"
                                                                             << transcript.text();
    }
}

}  // namespace
}  // namespace quillvarden::e2e

// Real-time protection of the running program, driven as a user's machine would
// drive it: autostart entries written by another program (`wine reg` under Wine, a
// desktop file on Linux), programs started beside it, files written into a watched
// folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ruleengine/hidden_text.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/event_log_lines.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/machine_activity.h"
#include "tests/support/archive_builder.h"
#include "tests/support/engine_samples.h"
#include "tests/support/event_stream_reader.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A child that runs on its own; reaped with its exit code.
class Started {
public:
    explicit Started(const std::vector<std::string>& argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char*> raw;
            for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~Started() {
        if (code_ || pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        exitCode(5s);
    }
    std::optional<int> exitCode(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!code_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        return code_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
};

class ProtectionE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(portInUse()) << "port 8910 is taken by another program";
        root_ = std::make_unique<TempRoot>();
        // Linux: the user's configuration folder of this test; its autostart folder
        // is made only by the first entry, as on a fresh account.
        fs::create_directories(root_->path() / "config");
        ::setenv("XDG_CONFIG_HOME", (root_->path() / "config").c_str(), 1);
        app_ = std::make_unique<AppProcess>(root_->path(), std::vector<std::string>{"--enable-autoblock"});
        ::unsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(app_->waitUntilServing()) << app_->standardError();
    }
    static void TearDownTestSuite() {
        if (runsUnderWine()) {
            for (const char* name : {"QvAlertOnce", "QvBlock0", "QvBlock1", "QvBlock2"}) removeAutostartEntry(name);
        }
        app_.reset();
        root_.reset();
    }

    // Writes an autostart entry as an installer would.
    static void addAutostart(const std::string& name, const std::string& command) {
        ASSERT_TRUE(writeAutostartEntry(root_->path() / "config", name, command)) << name;
    }
    static bool hasAutostart(const std::string& name) { return hasAutostartEntry(root_->path() / "config", name); }
    static std::string valueName(const std::string& name) { return autostartValueName(name); }

    // From the stream's text (waitFor hands it over; the reader is locked meanwhile).
    static std::vector<json> alerts(const std::string& text, const std::string& value) {
        std::vector<json> found;
        for (const auto& event : test::parseSseEvents(text)) {
            if (event.name != "protection_alert") continue;
            json data = json::parse(event.data);
            if (data["valueName"] == valueName(value)) found.push_back(std::move(data));
        }
        return found;
    }

    static fs::path program(const std::string& name, bool flagged) {
        return sleeperCopy(root_->path() / "programs", name, flagged);
    }

    void SetUp() override {
        if (app_ && app_->waitForExit(0s).has_value()) GTEST_FAIL() << "the program has exited: " << app_->standardError();
    }

    static inline std::unique_ptr<TempRoot> root_;
    static inline std::unique_ptr<AppProcess> app_;
};

TEST_F(ProtectionE2E, BothProtectionsRunFromTheStart) {
    const json health = json::parse(client()->Get("/api/health")->body);
    EXPECT_EQ(health["protection"], true);
    EXPECT_EQ(health["execProtection"], true);
    EXPECT_EQ(health["monitoring"], false);
    EXPECT_EQ(json::parse(client()->Get("/api/protection/status")->body),
              json({{"autoBlock", true}, {"running", true}}));
}

TEST_F(ProtectionE2E, AnAutostartEntryRaisesOneNarratedAlert) {
    test::EventStreamReader stream(kPort, apiToken(), {}, 60s);
    ASSERT_TRUE(stream.waitUntilConnected());
    const std::string command = runsUnderWine() ? "C:\\qv-e2e\\alert-once.exe /quiet" : "/opt/qv-e2e/alert-once --quiet";
    addAutostart("QvAlertOnce", command);
    ASSERT_TRUE(stream.waitFor([&](const std::string& text) { return !alerts(text, "QvAlertOnce").empty(); }, 30s))
        << stream.eventsText();
    const json alert = alerts(stream.text(), "QvAlertOnce")[0];
    EXPECT_EQ(alert["riskScore"], 30);
    EXPECT_EQ(alert["level"], "Low");
    EXPECT_EQ(alert["levelCn"], "低危");
    EXPECT_EQ(alert["command"], command);
    EXPECT_FALSE(alert["aiSummary"].get<std::string>().empty());
    EXPECT_FALSE(alert["aiStory"].get<std::string>().empty());
    EXPECT_FALSE(alert["reasons"].empty());
    EXPECT_EQ(alert["blocked"], false);

    addAutostart("QvAlertOnce", command);  // the same data again: no news
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(alerts(stream.text(), "QvAlertOnce").size(), 1u);
}

TEST_F(ProtectionE2E, AutoBlockRemovesTheThirdEntryAndKeepsItAway) {
    test::EventStreamReader stream(kPort, apiToken(), {}, 60s);
    ASSERT_TRUE(stream.waitUntilConnected());
    const std::string command = runsUnderWine() ? "C:\\qv-e2e\\persist.exe" : "/opt/qv-e2e/persist";
    for (int i = 0; i < 3; ++i) {
        const std::string name = "QvBlock" + std::to_string(i);
        addAutostart(name, command);
        ASSERT_TRUE(stream.waitFor([&](const std::string& text) { return !alerts(text, name).empty(); }, 30s)) << name;
    }
    const json third = alerts(stream.text(), "QvBlock2")[0];
    EXPECT_EQ(third["level"], "High");
    EXPECT_EQ(third["autostartRevoked"], true);
    EXPECT_EQ(third["blocked"], true);
    EXPECT_FALSE(hasAutostart("QvBlock2"));
    EXPECT_TRUE(hasAutostart("QvBlock0"));

    addAutostart("QvBlock2", command);  // back within the guard's five seconds
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    bool removedAgain = false;
    while (!removedAgain && std::chrono::steady_clock::now() < deadline) {
        removedAgain = !hasAutostart("QvBlock2");
        if (!removedAgain) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(removedAgain);

    // The administrator's log has the alerts and the block, with the tactic they score.
    const std::vector<json> blocked = waitForLoggedAction(app_->appDir(), "autostart-blocked");
    ASSERT_FALSE(blocked.empty());
    EXPECT_EQ(blocked.front()["event"]["kind"], "alert");
    EXPECT_EQ(blocked.front()["threat"]["tactic"]["name"], json({"Persistence"}));
    EXPECT_EQ(blocked.front()["threat"]["technique"]["id"],
              json({runsUnderWine() ? "T1547.001" : "T1547.013"}));
    EXPECT_EQ(blocked.front().contains("registry"), runsUnderWine());
    EXPECT_FALSE(waitForLoggedAction(app_->appDir(), "autostart-alert").empty());
}

TEST_F(ProtectionE2E, AFlaggedProgramIsEndedAndACleanOneRuns) {
    test::EventStreamReader stream(kPort, apiToken(), {}, 60s);
    ASSERT_TRUE(stream.waitUntilConnected());
    Started clean(startCommand(program("clean-sleeper", false)));
    Started flagged(startCommand(program("flagged-sleeper", true)));
    const auto code = flagged.exitCode(20s);
    ASSERT_TRUE(code.has_value()) << "the flagged program still runs";
    if (runsUnderWine()) {
        // Ended with exit code 1 (the unit tests check that under Wine); Wine's launcher
        // reports 0 instead when the program is ended before its first instruction ran.
        EXPECT_TRUE(*code == 1 || *code == 0) << *code;
    } else {
        EXPECT_EQ(*code, 128 + 9);  // SIGKILL
    }
    ASSERT_TRUE(stream.waitForEvent("exec_blocked", 10s));
    bool threat = false;
    for (const auto& event : stream.events()) {
        if (event.name == "threat" && json::parse(event.data)["fileName"] == "flagged-sleeper" +
                                                                           std::string(runsUnderWine() ? ".exe" : "")) {
            threat = true;
        }
        if (event.name == "exec_blocked") {
            const json blocked = json::parse(event.data);
            EXPECT_EQ(blocked["terminated"], true);
            EXPECT_EQ(blocked["ruleName"], "E2E_Sample_Rule");
        }
    }
    EXPECT_TRUE(threat) << stream.eventsText();
    EXPECT_FALSE(clean.exitCode(2s).has_value()) << "the clean program was ended";
    const std::vector<json> logged = waitForLoggedAction(app_->appDir(), "process-blocked");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front()["event"]["outcome"], "success");
    EXPECT_EQ(logged.front()["rule"]["name"], "E2E_Sample_Rule");
    EXPECT_GT(logged.front()["process"]["pid"].get<long long>(), 0);
}

// Starts the directory monitor on a folder through the API.
::testing::AssertionResult startWatching(const fs::path& folder) {
    auto started = client()->Post("/api/monitor", json{{"action", "start"}, {"path", programPath(folder)}}.dump(),
                                  "application/json");
    if (!started) return ::testing::AssertionFailure() << "no reply";
    if (started->status != 200) return ::testing::AssertionFailure() << started->body;
    return ::testing::AssertionSuccess();
}

TEST_F(ProtectionE2E, AWatchedFolderReportsNewPrograms) {
    const fs::path watched = root_->path() / "watched";
    fs::create_directories(watched);
    // Wine watches only the folders made after the watch began (Windows and the
    // Linux build watch all), so there sub is made afterwards; and it adds the new
    // folder's watch a moment after the folder appears, so the file waits for that.
    if (!runsUnderWine()) fs::create_directories(watched / "sub");
    std::ofstream(watched / "a.tmp") << "x";
    test::EventStreamReader stream(kPort, apiToken(), {}, 60s);
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_TRUE(startWatching(watched));
    if (runsUnderWine()) {
        fs::create_directories(watched / "sub");
        std::this_thread::sleep_for(1s);
    }
    std::ofstream(watched / "sub" / "setup.EXE") << "MZ not really";
    std::ofstream(watched / "notes.txt") << "text";
    fs::rename(watched / "a.tmp", watched / "a.exe");
    const std::string name = runsUnderWine() ? "sub\\setup.EXE" : "sub/setup.EXE";
    ASSERT_TRUE(stream.waitFor(
        [&](const std::string& text) {
            for (const auto& event : test::parseSseEvents(text)) {
                if (event.name == "monitor_event" && json::parse(event.data)["fileName"] == name) return true;
            }
            return false;
        },
        20s))
        << stream.eventsText();
    std::this_thread::sleep_for(1s);
    // The program written, and the one given its name when complete; never the text.
    bool renamed = false;
    for (const auto& event : stream.events()) {
        if (event.name != "monitor_event") continue;
        const json data = json::parse(event.data);
        const std::string fileName = data["fileName"];
        EXPECT_TRUE(fileName == name || fileName == "a.exe") << event.data;
        EXPECT_EQ(data["filePath"], programPath(watched) + (runsUnderWine() ? "\\" : "/") + fileName);
        renamed = renamed || (fileName == "a.exe" && data["action"] == "重命名");
    }
    EXPECT_TRUE(renamed) << stream.eventsText();
    const json status = json::parse(client()->Get("/api/monitor/status")->body);
    EXPECT_EQ(status, json({{"running", true}, {"watchDir", programPath(watched)}}));
    client()->Post("/api/monitor", R"({"action":"stop"})", "application/json");
}

TEST_F(ProtectionE2E, AWatchedFolderScansArchivesAndFilesByTheirBytes) {
    const fs::path watched = root_->path() / "downloads";
    fs::create_directories(watched);
    test::EventStreamReader stream(kPort, apiToken(), {}, 60s);
    ASSERT_TRUE(stream.waitUntilConnected());
    ASSERT_TRUE(startWatching(watched));
    // Written under a temporary name and given its own when complete, as browsers do.
    std::ofstream(watched / "invoice.zip.part", std::ios::binary) << test::makeZip({{"invoice.exe", test::kEicar}});
    fs::rename(watched / "invoice.zip.part", watched / "invoice.zip");
    const std::string container = programPath(watched / "invoice.zip");
    ASSERT_TRUE(stream.waitFor(
        [&](const std::string& text) {
            for (const auto& event : test::parseSseEvents(text)) {
                if (event.name != "threat") continue;
                const json record = json::parse(event.data);
                if (record["filePath"] == container && record["memberPath"] == "invoice.exe") return true;
            }
            return false;
        },
        20s))
        << stream.eventsText();
    client()->Post("/api/monitor", R"({"action":"stop"})", "application/json");
}

}  // namespace
}  // namespace quillvarden::e2e

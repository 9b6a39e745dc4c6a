// The Windows desktop program under Wine and Xvfb (scripts/desktop-test.sh): the
// window as another program sees it, the tray icon, the browser's set-up through a
// stand-in runtime built by the tests, the page's messages, a second start, and the
// exit command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/app_process.h"
#include "tests/e2e/desktop_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Test tools are looked up two levels above appUnderTest(), in a "tests" folder: for a path a/b/c
// this gives a/tests/name.
fs::path testTool(const std::string& name) { return appUnderTest().parent_path().parent_path() / "tests" / name; }

// QV_WINE, when set, names the Wine launcher; otherwise "wine" is run by name.
std::string wine() { return std::getenv("QV_WINE") ? std::getenv("QV_WINE") : "wine"; }

json probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {wine(), testTool("window_probe.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = capture(argv);
    // Output before the first '{' is dropped, so only the JSON object is parsed. With no brace at
    // all, the answer is a null json. Broken JSON, parsed without exceptions, gives a discarded
    // value instead of throwing.
    const auto start = out.find('{');
    return start == std::string::npos ? json() : json::parse(out.substr(start), nullptr, false);
}

// Polls the probe until the predicate holds for its answer.
template <typename Predicate>
json waitForProbe(const std::vector<std::string>& args, Predicate predicate, std::chrono::seconds timeout = 20s) {
    // The probe runs at least once and then every 300 ms until the deadline. The last answer is
    // returned even if the predicate never held, so the caller's expectation shows what was seen.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json answer;
    do {
        answer = probe(args);
        // The predicate is only asked about objects; null or discarded answers from probe() are
        // retried.
        if (answer.is_object() && predicate(answer)) return answer;
        std::this_thread::sleep_for(300ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return answer;
}

// All tests of this suite share one program. Each test sees the window as the test before it left
// it. The exit test ends app_, so later tests of the suite could not use it.
class WindowsDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a desktop or Wine nothing starts and app_ stays null. SetUp then skips every
        // test before app_ is used.
        if (!desktopEnvironment() || !runsUnderWine()) return;
        root_ = std::make_unique<TempRoot>();
        // WebView2Loader.dll from the test tools is given to the program under the same name. The
        // suite WindowsDesktopWithoutRuntime passes none and sees the notice instead.
        app_ = std::make_unique<AppProcess>(
            root_->path(), std::vector<std::string>{},
            std::vector<std::pair<fs::path, std::string>>{{testTool("WebView2Loader.dll"), "WebView2Loader.dll"}},
            false, false);
        ASSERT_TRUE(app_->waitUntilServing()) << app_->standardError();
        // The program may serve before its window shows, so this waits up to 60 s for visible. The
        // answer is not checked here; TheWindowIsWhatTheProgramDeclares reports it.
        waitForProbe(
            {"info"}, [](const json& info) { return info.value("visible", false); }, 60s);
    }
    static void TearDownTestSuite() {
        app_.reset();
        root_.reset();
    }
    void SetUp() override {
        if (!desktopEnvironment() || !runsUnderWine()) GTEST_SKIP() << "needs scripts/desktop-test.sh (Windows build)";
    }
    static std::string fakeLog() { return capture({"cat", (app_->appDir() / "fake-webview.log").string()}); }
    static void postMessage(const std::string& line) {
        // Lines are appended, so the messages file and the log keep every earlier line.
        std::ofstream(app_->appDir() / "fake-webview-messages.txt", std::ios::app) << line << "\n";
        const std::string delivered = "delivered " + line + "\n";
        // A message counts as reached once the log holds "delivered <line>". The extra 500 ms
        // gives the window time to act before a probe looks.
        waitForOutput(
            {"cat", (app_->appDir() / "fake-webview.log").string()},
            [&](const std::string& text) { return text.find(delivered) != std::string::npos; }, 10s);
        std::this_thread::sleep_for(500ms);
    }

    static inline std::unique_ptr<TempRoot> root_;
    static inline std::unique_ptr<AppProcess> app_;
};

TEST_F(WindowsDesktop, TheWindowIsWhatTheProgramDeclares) {
    const json info = probe({"info"});
    ASSERT_TRUE(info.value("found", false)) << info.dump();
    EXPECT_EQ(info["className"], "QuillvardenMainWindow");
    EXPECT_EQ(info["title"], "羽岚 Quillvarden — 离线杀毒防护");
    EXPECT_EQ(info["width"], 1280);
    EXPECT_EQ(info["height"], 800);
    EXPECT_EQ(info["minWidth"], 900);
    EXPECT_EQ(info["minHeight"], 600);
    EXPECT_EQ(info["visible"], true);
    EXPECT_EQ(probe({"tray"})["tray"], true);
    // The frame is the page's: the edges resize, the rest is client area.
    EXPECT_EQ(probe({"hittest", "2", "2"})["hit"], 13);       // HTTOPLEFT
    // The point 640,400 is the centre of the 1280 by 800 window. The point 1278,400 lies two
    // pixels inside its right edge.
    EXPECT_EQ(probe({"hittest", "640", "400"})["hit"], 1);    // HTCLIENT
    EXPECT_EQ(probe({"hittest", "1278", "400"})["hit"], 11);  // HTRIGHT
}

TEST_F(WindowsDesktop, TheBrowserIsSetUpAndPointedAtThePageWithItsToken) {
    const std::string log =
        waitForOutput({"cat", (app_->appDir() / "fake-webview.log").string()},
                      [](const std::string& text) { return text.find("navigate") != std::string::npos; });
    const std::string expected =
        "environment browserFolder=null userDataFolder=null options=null\n"
        "controller for a window\n";
    // rfind with position 0 only matches at the start, so the log must begin with the environment
    // and controller lines.
    EXPECT_EQ(log.rfind(expected, 0), 0u) << log;
    const std::string settings =
        "setting IsScriptEnabled=1\nsetting AreDefaultScriptDialogsEnabled=0\nsetting IsWebMessageEnabled=1\n"
        "setting AreDevToolsEnabled=0\nsetting IsStatusBarEnabled=0\nsetting AreDefaultContextMenusEnabled=0\n"
        "setting AreBrowserAcceleratorKeysEnabled=0\nweb messages handled\nnavigate http://127.0.0.1:8910/#token=" +
        apiToken() + "\n";
    // The settings are one string, so they must appear in this order with nothing between them.
    // Navigation to the page with its token comes right after them.
    EXPECT_NE(log.find(settings), std::string::npos) << log;
    // Only the top-left corner at 0 0 is checked; the width and height are left free.
    EXPECT_NE(log.find("bounds 0 0 "), std::string::npos) << log;
}

TEST_F(WindowsDesktop, ThePagesMessagesActOnTheWindowExactlyAsWritten) {
    postMessage("win:maximize");
    EXPECT_EQ(probe({"info"})["zoomed"], true);
    // A second maximize toggles back, so zoomed is false again.
    postMessage("win:maximize");
    EXPECT_EQ(probe({"info"})["zoomed"], false);
    postMessage("Win:close");       // another letter case means nothing
    postMessage("json:{\"a\":1}");  // nor does a message that is not text
    // Neither message above hid the window.
    EXPECT_EQ(probe({"info"})["visible"], true);
    postMessage("win:drag");
    EXPECT_EQ(probe({"info"})["visible"], true);
    postMessage("win:minimize");
    EXPECT_EQ(probe({"info"})["iconic"], true);

    // A second start asks this one to show itself and ends.
    AppProcess second(root_->path() / "second", {}, {}, false, false);
    const auto code = second.waitForExit(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    // Defaulting to true makes an answer without "iconic" count as still minimised.
    const json shown = waitForProbe({"info"}, [](const json& info) { return !info.value("iconic", true); });
    EXPECT_EQ(shown["iconic"], false);
    EXPECT_EQ(shown["visible"], true);

    postMessage("win:close");
    EXPECT_EQ(probe({"info"})["visible"], false);
    probe({"command", "1001"});  // the tray's "打开主界面"
    EXPECT_EQ(waitForProbe({"info"}, [](const json& info) { return info.value("visible", false); })["visible"], true);
    probe({"close"});  // WM_CLOSE hides, and nothing more
    EXPECT_EQ(waitForProbe({"info"}, [](const json& info) { return !info.value("visible", true); })["visible"], false);
    // A zero wait without a value means the process has not exited.
    EXPECT_FALSE(app_->waitForExit(0s).has_value());
}

// The page asks for the system's file dialog; the folder chosen there is scanned.
TEST_F(WindowsDesktop, TheFileDialogPicksAFolderToScan) {
    const fs::path picked = root_->path() / "picked";
    fs::create_directories(picked);
    std::ofstream(picked / "eicar.com") << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    postMessage("pick:folder");
    // xdotool lists matching window ids one per line; the first is kept.
    std::string dialog = waitForOutput({"xdotool", "search", "--name", "选择要扫描的文件夹"},
                                       [](const std::string& text) { return !text.empty(); }, 30s);
    dialog = dialog.substr(0, dialog.find('\n'));
    ASSERT_FALSE(dialog.empty()) << "no file dialog appeared";
    capture({"xdotool", "windowactivate", "--sync", dialog});
    std::this_thread::sleep_for(1s);
    // The path is typed as the program names it (programPath), 30 ms per key, once the dialog has
    // had a second to take focus.
    capture({"xdotool", "type", "--delay", "30", programPath(picked)});
    capture({"xdotool", "key", "Return"});
    const std::string scans = waitForScanHistoryNaming("picked");
    const json targets = json::parse(scans, nullptr, false).value("scans", json::array());
    ASSERT_FALSE(targets.empty()) << scans;
    // The scan's only target is the folder chosen, not the file inside it.
    EXPECT_EQ(targets[0]["targets"], json::array({programPath(picked)})) << scans;
}

// Files dropped on the window reach the program by their paths, passed along with the
// page's message; they are scanned.
TEST_F(WindowsDesktop, FilesDroppedOnTheWindowAreScanned) {
    const fs::path dropped = root_->path() / "dropped";
    fs::create_directories(dropped);
    std::ofstream(dropped / "eicar.com") << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    // The message carries the dropped file's path after "files:", and the scan targets that file
    // itself.
    postMessage("files:" + programPath(dropped / "eicar.com"));
    const std::string scans = waitForScanHistoryNaming("dropped");
    const json rows = json::parse(scans, nullptr, false).value("scans", json::array());
    ASSERT_FALSE(rows.empty()) << scans;
    EXPECT_EQ(rows[0]["targets"], json::array({programPath(dropped / "eicar.com")})) << scans;
}

// A click on a balloon opens the window where the alerts are.
TEST_F(WindowsDesktop, AClickOnABalloonOpensTheWindowAtTheAlerts) {
    // The window is hidden first, so the balloon click must be what shows it again.
    probe({"close"});
    waitForProbe({"info"}, [](const json& info) { return !info.value("visible", true); });
    probe({"balloonclick"});
    EXPECT_EQ(waitForProbe({"info"}, [](const json& info) { return info.value("visible", false); })["visible"], true);
    const std::string log = waitForOutput({"cat", (app_->appDir() / "fake-webview.log").string()}, [](const std::string& text) {
        // The program posts "show:protection" to the page, which lands in the log as this line.
        return text.find("posted show:protection") != std::string::npos;
    });
    EXPECT_NE(log.find("posted show:protection"), std::string::npos) << log;
}

TEST_F(WindowsDesktop, ExitEndsTheProgramAndFreesThePort) {
    // Command 1002 must end the program with code 0, free the port, and leave "closed" in the log.
    probe({"command", "1002"});
    const auto code = app_->waitForExit(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(portInUse());
    EXPECT_NE(fakeLog().find("closed"), std::string::npos);
}

// This program gets no WebView2Loader.dll. It still serves, and its notice gives the page address
// with the token.
TEST(WindowsDesktopWithoutRuntime, SaysWhereToOpenThePage) {
    if (!desktopEnvironment() || !runsUnderWine()) GTEST_SKIP() << "needs scripts/desktop-test.sh (Windows build)";
    TempRoot root;
    AppProcess app(root.path(), {}, {}, false, false);
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    const json notice = waitForProbe(
        {"notice"}, [](const json& answer) { return answer.contains("notice"); }, 60s);
    const std::string text = notice.value("notice", "");
    EXPECT_NE(text.find("未找到 WebView2 运行库"), std::string::npos) << notice.dump();
    EXPECT_NE(text.find("http://127.0.0.1:8910/#token=" + apiToken()), std::string::npos) << text;
    probe({"command", "1002"});
    EXPECT_TRUE(app.waitForExit(60s).has_value());
}

// Started at login: the tray icon and a hidden window; "--exit" (the installer's way)
// ends it as the tray's 退出 would.
TEST(WindowsDesktopInTheBackground, InTheTrayUntilAskedToEnd) {
    if (!desktopEnvironment() || !runsUnderWine()) GTEST_SKIP() << "needs scripts/desktop-test.sh (Windows build)";
    // The port is fixed, so a program left from another suite would answer in this one's place.
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path(), {"--background"},
                   {{testTool("WebView2Loader.dll"), "WebView2Loader.dll"}}, false, false);
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    // The window exists but is hidden, so the wait is on found rather than visible.
    const json info = waitForProbe({"info"}, [](const json& i) { return i.value("found", false); }, 60s);
    ASSERT_TRUE(info.value("found", false)) << info.dump();
    EXPECT_EQ(info["visible"], false);
    EXPECT_EQ(waitForProbe({"tray"}, [](const json& t) { return t.value("tray", false); })["tray"], true);

    int status = -1;
    // A second program run with --exit ends the first one, and exits with status 0 itself.
    capture({wine(), (app.appDir() / "quillvarden.exe").string(), "--exit"}, &status);
    EXPECT_EQ(status, 0);
    const auto code = app.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << "still running after --exit";
    EXPECT_FALSE(portInUse());
}

}  // namespace
}  // namespace quillvarden::e2e

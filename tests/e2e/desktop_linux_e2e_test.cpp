// The Linux desktop program under Xvfb with a window manager and a private session
// bus (scripts/desktop-test.sh): its window and page, the page's four messages, a
// second start, notifications, and the tray's exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/e2e/app_process.h"
#include "tests/e2e/desktop_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace quillvarden::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both the suite and the background test find the window by this title with xdotool search --name.
constexpr const char* kTitle = "羽岚 Quillvarden — 离线杀毒防护";

// Fields stay zero when xdotool's output lacks them.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Reads the KEY=value lines of the --shell output; X and Y may be negative for a window partly off
// screen.
Geometry geometryOf(const std::string& window) {
    const std::string text = capture({"xdotool", "getwindowgeometry", "--shell", window});
    Geometry g;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("X=(-?\\d+)"))) g.x = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex("Y=(-?\\d+)"))) g.y = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex("WIDTH=(\\d+)"))) g.width = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex("HEIGHT=(\\d+)"))) g.height = std::stoi(m[1]);
    return g;
}

// Empty when xwininfo reports no map state; "IsViewable" means mapped and visible.
std::string mapState(const std::string& window) {
    const std::string info = capture({"xwininfo", "-id", window});
    std::smatch m;
    return std::regex_search(info, m, std::regex("Map State: (\\w+)")) ? m[1].str() : "";
}

// A minimised (iconified) window has an Iconic WM_STATE.
bool iconic(const std::string& window) {
    return capture({"xprop", "-id", window, "WM_STATE"}).find("Iconic") != std::string::npos;
}

// The colour of one screen pixel, as ImageMagick names it ("srgb(23,34,44)").
std::string pixelAt(int x, int y) {
    // Each call takes a new screenshot of the whole root window over the same file, so the colour
    // is current and the last shot stays for inspection.
    const std::string shot = artefactDirectory() + "/quillvarden-linux-window.png";
    capture({"import", "-window", "root", shot});
    const std::string text =
        capture({"convert", shot, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "txt:-"});
    std::smatch m;
    // Without a match the whole convert output is returned, so a failure message shows it.
    return std::regex_search(text, m, std::regex("(srgba?\\([^)]*\\))")) ? m[1].str() : text;
}

// One program and one window serve the whole suite, and each test starts from what the one before
// left; the tray test ends the program, so it must stay the last of them.
class LinuxDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the desktop script nothing is started, and SetUp then skips every test.
        if (!desktopEnvironment() || runsUnderWine()) return;
        root_ = std::make_unique<TempRoot>();
        fs::create_directories(root_->path() / "config");
        servicesLog_ = root_->path() / "services.log";
        // The forked tool writes to services.log, and the tests read notifications and tray
        // registrations from that log.
        servicesPid_ = ::fork();
        if (servicesPid_ == 0) {
            const std::string tool = (appUnderTest().parent_path().parent_path() / "tests" / "fake_desktop_services");
            ::execl(tool.c_str(), tool.c_str(), servicesLog_.c_str(), nullptr);
            ::_exit(127);
        }
        // The program is started only once the log shows the status-notifier watcher, so its tray
        // icon has a watcher to register with.
        waitForOutput(
            {"cat", servicesLog_.string()},
            [](const std::string& text) { return text.find("StatusNotifierWatcher") != std::string::npos; }, 10s);
        ::setenv("XDG_CONFIG_HOME", (root_->path() / "config").c_str(), 1);
        // XDG_CONFIG_HOME is set only around the construction: the fork inside copies the
        // environment, so this program gets the private config folder and later processes of the
        // test do not; no llama libraries and no --headless, so it runs as the desktop program.
        app_ = std::make_unique<AppProcess>(root_->path(), std::vector<std::string>{},
                                            std::vector<std::pair<fs::path, std::string>>{}, false, false);
        ::unsetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(app_->waitUntilServing()) << app_->standardError();
        // xdotool may list several matching ids, one per line; trailing newlines are dropped and
        // only the first id is kept.
        window_ = waitForOutput({"xdotool", "search", "--name", kTitle},
                                [](const std::string& text) { return !text.empty(); });
        while (!window_.empty() && (window_.back() == '\n')) window_.pop_back();
        window_ = window_.substr(0, window_.find('\n'));
    }
    static void TearDownTestSuite() {
        // The program goes first, its group killed and reaped; then the fake services get SIGTERM
        // and the folder is removed.
        app_.reset();
        if (servicesPid_ > 0) ::kill(servicesPid_, SIGTERM);
        root_.reset();
    }
    void SetUp() override {
        if (!desktopEnvironment() || runsUnderWine()) GTEST_SKIP() << "needs scripts/desktop-test.sh (Linux build)";
        // A failed ASSERT in SetUpTestSuite leaves window_ empty, so this check makes each test
        // fail instead of acting on no window.
        ASSERT_FALSE(window_.empty()) << "no window appeared";
    }

    static inline std::unique_ptr<TempRoot> root_;
    static inline std::unique_ptr<AppProcess> app_;
    static inline fs::path servicesLog_;
    static inline pid_t servicesPid_ = -1;
    static inline std::string window_;
};

TEST_F(LinuxDesktop, TheWindowShowsThePageWithItsOwnTitleBar) {
    // 1280 by 800 is the size the window opens with.
    const Geometry g = geometryOf(window_);
    EXPECT_EQ(g.width, 1280);
    EXPECT_EQ(g.height, 800);
    EXPECT_EQ(mapState(window_), "IsViewable");
    // No frame of the system's: the page's dark title bar is at the very top.
    std::string colour;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The page loads after the window maps, so this polls for up to 60 seconds for the title
        // bar's colour.
        colour = pixelAt(g.x + g.width - 300, g.y + 18);  // between the title and the buttons
        // ImageMagick may name the colour with or without an alpha part.
        if (colour == "srgb(23,34,44)" || colour == "srgba(23,34,44,1)") break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(colour == "srgb(23,34,44)" || colour == "srgba(23,34,44,1)") << colour << " at " << g.x << "," << g.y;
}

TEST_F(LinuxDesktop, ThePagesButtonsMoveMaximiseMinimiseAndHideTheWindow) {
    const Geometry before = geometryOf(window_);
    // Drag by the title bar.
    capture({"xdotool", "mousemove", std::to_string(before.x + 300), std::to_string(before.y + 18)});
    // Pauses between press, move and release give the window manager time to follow a drag of 100
    // by 60 pixels.
    capture({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(300ms);
    capture({"xdotool", "mousemove", std::to_string(before.x + 400), std::to_string(before.y + 78)});
    std::this_thread::sleep_for(300ms);
    capture({"xdotool", "mouseup", "1"});
    std::this_thread::sleep_for(500ms);
    const Geometry moved = geometryOf(window_);
    EXPECT_NE(moved.x, before.x);

    // Geometry is read again on each click because the window moves and resizes; buttons are
    // placed by their distance from the right edge, at the title bar's height.
    const auto click = [&](int fromRight) {
        const Geometry g = geometryOf(window_);
        capture({"xdotool", "mousemove", std::to_string(g.x + g.width - fromRight), std::to_string(g.y + 18), "click",
                 "1"});
        std::this_thread::sleep_for(800ms);
    };
    click(69);  // maximise
    const Geometry maximised = geometryOf(window_);
    EXPECT_GT(maximised.width, 1280);
    click(69);  // and back
    EXPECT_EQ(geometryOf(window_).width, 1280);
    click(115);  // minimise
    EXPECT_TRUE(iconic(window_));
    // A minimised window must be brought back before its close button can be clicked.
    capture({"xdotool", "windowactivate", window_});
    std::this_thread::sleep_for(800ms);
    click(23);  // close: hidden, still running, and the user is told so once
    EXPECT_NE(mapState(window_), "IsViewable");
    // A zero timeout polls once, so this only checks that the program is still alive.
    EXPECT_FALSE(app_->waitForExit(0s).has_value());
    const std::string told = waitForOutput({"cat", servicesLog_.string()}, [](const std::string& text) {
        return text.find("notify\t羽岚仍在后台保护你的电脑") != std::string::npos;
    });
    EXPECT_NE(told.find("托盘图标"), std::string::npos) << told;

    // A second start only brings the first window back.
    AppProcess second(root_->path() / "second", {}, {}, false, false);
    const auto code = second.waitForExit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const std::string state = waitForOutput(
        {"xwininfo", "-id", window_},
        [](const std::string& text) { return text.find("IsViewable") != std::string::npos; }, 10s);
    EXPECT_NE(state.find("IsViewable"), std::string::npos);
}

// Ctrl+O in the window opens the system's chooser; the folder chosen there is scanned.
TEST_F(LinuxDesktop, TheSystemsChooserPicksAFolderToScan) {
    const fs::path picked = root_->path() / "picked";
    fs::create_directories(picked);
    // The standard EICAR antivirus test file.
    std::ofstream(picked / "eicar.com") << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    // --sync waits until the window is active, so the key goes to it.
    capture({"xdotool", "windowactivate", "--sync", window_});
    std::this_thread::sleep_for(500ms);
    capture({"xdotool", "key", "--clearmodifiers", "ctrl+o"});
    std::string dialog = waitForOutput({"xdotool", "search", "--name", "选择要扫描的文件夹"},
                                       [](const std::string& text) { return !text.empty(); }, 20s);
    // Only the first id is kept when several windows match.
    dialog = dialog.substr(0, dialog.find('\n'));
    ASSERT_FALSE(dialog.empty()) << "no chooser appeared";
    capture({"xdotool", "windowactivate", "--sync", dialog});
    std::this_thread::sleep_for(500ms);
    // Typing a path opens the chooser's location field; Enter there chooses it.
    capture({"xdotool", "type", "--delay", "30", picked.string() + "/"});
    std::this_thread::sleep_for(500ms);
    capture({"xdotool", "key", "Return"});
    // The scan is found through the API, with the token read when the suite's program started
    // serving.
    const std::string scans = waitForScanHistoryNaming(picked.string());
    // The chosen folder must be the scan's only target.
    EXPECT_NE(scans.find("\"targets\":[\"" + picked.string() + "\"]"), std::string::npos) << scans;
}

TEST_F(LinuxDesktop, AnAlertBecomesADesktopNotification) {
    // The autostart folder lies under the config folder the program was given as XDG_CONFIG_HOME,
    // and a new entry there is expected to raise a real-time alert.
    fs::create_directories(root_->path() / "config" / "autostart");
    std::ofstream(root_->path() / "config" / "autostart" / "qv-note.desktop")
        << "[Desktop Entry]\nType=Application\nExec=/opt/qv-note/run\n";
    // Log lines are tab-separated, starting with notify and the title; the body must also name the
    // command from the entry's Exec line.
    const std::string log = waitForOutput({"cat", servicesLog_.string()}, [](const std::string& text) {
        return text.find("notify\t羽岚 Quillvarden · 实时防护告警") != std::string::npos;
    });
    EXPECT_NE(
        log.find(
            "notify\t羽岚 Quillvarden · 实时防护告警\t检测到程序正在添加开机自启动项（持久化行为）||自启动位置：user:"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("启动命令：/opt/qv-note/run"), std::string::npos) << log;
}

// A click on a notification opens the window (at the alerts).
TEST_F(LinuxDesktop, AClickOnANotificationOpensTheWindow) {
    // Closed by the page's own button: hidden, as the user leaves it.
    capture({"xdotool", "windowactivate", "--sync", window_});
    // The geometry is read after activation, so the close button's position is current.
    const Geometry g = geometryOf(window_);
    capture({"xdotool", "mousemove", std::to_string(g.x + g.width - 23), std::to_string(g.y + 18), "click", "1"});
    std::this_thread::sleep_for(800ms);
    // The window must be hidden first, or the click below would prove nothing.
    ASSERT_NE(mapState(window_), "IsViewable");
    // At least one notification must exist before ClickLast can act on it.
    waitForOutput({"cat", servicesLog_.string()},
                  [](const std::string& text) { return text.find("notify\t") != std::string::npos; });
    // ClickLast is a method of the fake notification service that acts as a click on the latest
    // notification.
    capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.ClickLast"});
    const std::string state = waitForOutput(
        {"xwininfo", "-id", window_},
        [](const std::string& text) { return text.find("IsViewable") != std::string::npos; }, 10s);
    EXPECT_NE(state.find("IsViewable"), std::string::npos);
}

TEST_F(LinuxDesktop, ExitInTheTrayEndsTheProgramAndFreesThePort) {
    // The tray icon registered with the status-notifier watcher (the host does that on
    // its own time after start-up); its menu is on the bus.
    const std::string log = waitForOutput({"cat", servicesLog_.string()}, [](const std::string& text) {
        return text.find("item\t") != std::string::npos;
    }, 90s);  // on a loaded machine the indicator library takes its time
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("item\t(\\S+)\t(\\S+)"))) << log;
    const std::string bus = m[1];
    const std::string item = m[2];
    // The "item" log line gives the item's bus name and object path; its Menu property holds the
    // dbusmenu object path.
    const std::string menuReply =
        capture({"gdbus", "call", "--session", "--dest", bus, "--object-path", item, "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
    ASSERT_TRUE(std::regex_search(menuReply, m, std::regex("objectpath '([^']+)'"))) << menuReply;
    const std::string menu = m[1];
    // GetLayout from the root id 0 with depth -1 returns the whole menu tree.
    const std::string layout = capture({"gdbus", "call", "--session", "--dest", bus, "--object-path", menu, "--method",
                                        "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    EXPECT_NE(layout.find("打开主界面"), std::string::npos) << layout;
    // Captures the numeric id of the entry labelled 退出; [^}]* keeps the match inside that entry's
    // property dictionary.
    ASSERT_TRUE(std::regex_search(layout, m, std::regex("\\((\\d+), \\{[^}]*'label': <'退出'>"))) << layout;
    // The Event call clicks that id, as the tray host would.
    capture({"gdbus", "call", "--session", "--dest", bus, "--object-path", menu, "--method",
             "com.canonical.dbusmenu.Event", "--", m[1].str(), "clicked", "<0>", "0"});
    const auto code = app_->waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << "still running after 退出";
    EXPECT_EQ(*code, 0);
    // Exiting must free the port and remove the api-token file.
    EXPECT_FALSE(portInUse());
    EXPECT_FALSE(fs::exists(app_->appDir() / "api-token"));
}

// Started at login: no window on the screen until the user asks for it (a second
// start, as the menu entry is, brings it up).
TEST(LinuxDesktopInTheBackground, TheWindowWaitsUntilAskedFor) {
    // This test starts its own program, and the port must already be free, so it has to run after
    // the suite's program has exited.
    if (!desktopEnvironment() || runsUnderWine()) GTEST_SKIP() << "needs scripts/desktop-test.sh (Linux build)";
    ASSERT_FALSE(portInUse());
    TempRoot root;
    AppProcess app(root.path(), {"--background"}, {}, false, false);
    ASSERT_TRUE(app.waitUntilServing()) << app.standardError();
    std::this_thread::sleep_for(2s);  // a window shown at start would be mapped by now
    const std::vector<std::string> visible = {"xdotool", "search", "--onlyvisible", "--name", kTitle};
    // npos means the output holds only spaces and newlines: no visible window matched.
    EXPECT_EQ(capture(visible).find_first_not_of(" \n"), std::string::npos) << "a window is on the screen";
    int status = -1;
    // Runs the copied binary again, from the test's own current directory; it must exit with 0
    // after asking the running one.
    capture({(app.appDir() / "quillvarden").string()}, &status);
    EXPECT_EQ(status, 0) << "the second start only asks the first";
    EXPECT_NE(waitForOutput(visible, [](const std::string& text) { return !text.empty(); }, 20s), "");
}

}  // namespace
}  // namespace quillvarden::e2e

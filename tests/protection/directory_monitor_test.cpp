/*
 * Tests the file-watching path. DirectoryMonitor filters names by extension and calls its Callback
 * with a FileEvent for each matching change anywhere under a directory, including folders made
 * while watching. start and stop print status lines to the console. makeMonitorEventHandler turns
 * each event into a monitor_event announcement followed by a scan whose findings are published as
 * threat messages. Events collects callback events under a mutex, because the test reads them
 * while the monitor may still be calling back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/detection_engine.h"
#include "platform/process_paths.h"
#include "protection/directory_monitor.h"
#include "protection/monitor_event_handler.h"
#include "records/program_kinds.h"
#include "server/threat_list.h"
#include "tests/support/console_capture.h"
#include "tests/support/engine_samples.h"
#include "tests/support/protection_recorders.h"
#include "tests/support/test_engines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kSep = platform::kPathSeparator;

TEST(DirectoryMonitorFilter, PassesTheTwelveProgramKinds) {
    DirectoryMonitor monitor;
    EXPECT_TRUE(monitor.passesFilter("anything"));  // no set yet: everything passes
    monitor.setExtensions(watchedProgramExtensions());
    const std::string dirDotted = std::string("a.b") + kSep + "c";
    struct Case {
        std::string name;
        bool passes;
    };
    // Only the last extension counts, and case is ignored. "archive.exe.zip" fails, while ".exe"
    // passes as a name made only of an extension. A dotted folder whose last part has no extension
    // fails, and so does an empty name. ".sys" is not one of the twelve kinds.
    const std::vector<Case> cases = {
        {"setup.EXE", true}, {"x.dll", true},  {"x.Scr", true},   {"run.bat", true},  {"p.ps1", true},
        {"c.cmd", true},     {"v.vbs", true},  {"j.js", true},    {"i.msi", true},    {"c.com", true},
        {"p.pif", true},     {"h.hta", true},  {"notes.txt", false}, {"noext", false}, {"x.sys", false},
        {dirDotted, false},  {"", false},      {"archive.exe.zip", false}, {".exe", true},
    };
    for (const Case& c : cases) EXPECT_EQ(monitor.passesFilter(c.name), c.passes) << c.name;
}

class Events {
public:
    // The callback captures this, so the Events object must outlive the monitor's watch.
    DirectoryMonitor::Callback callback() {
        return [this](const FileEvent& event) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        };
    }
    std::vector<FileEvent> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string describe() const {
        std::string text;
        // Shows each event as its numeric action and name, used as the failure message when a wait
        // times out.
        for (const FileEvent& event : all()) text += std::to_string(static_cast<int>(event.action)) + ":" + event.fileName + " ";
        return text;
    }
    bool has(FileAction action, const std::string& name) const {
        for (const FileEvent& event : all()) {
            if (event.action == action && event.fileName == name) return true;
        }
        return false;
    }
    bool hasAny(const std::string& name) const {
        for (const FileEvent& event : all()) {
            if (event.fileName == name) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<FileEvent> events_;
};

TEST(DirectoryMonitor, ReportsProgramsWrittenAnywhereBelowTheDirectory) {
    test::TempDir dir;
    dir.makeDir("sub");
    dir.write("a.tmp", "x");
    DirectoryMonitor monitor;
    monitor.setExtensions(watchedProgramExtensions());
    Events events;
    ASSERT_TRUE(monitor.start(dir.str(), events.callback()));
    EXPECT_EQ(monitor.watchDir(), dir.str());

    // Wine watches only the folders made after the watch began (Windows watches all).
    if (test::underWine()) dir.makeDir("sub-made-later");
    const std::string subFolder = test::underWine() ? "sub-made-later" : "sub";
    dir.write(subFolder + "/setup.EXE", "MZ program");
    dir.write("notes.txt", "plain text");
    // Another name, but a program's first bytes: reported once they are written.
    dir.write("invoice.pdf.scr.txt", "MZ a program by another name");
    fs::rename(dir.path() / "a.tmp", dir.path() / "a.exe");
    dir.write("later/deeper/tool.dll", "made in a new folder");  // folders created while watching
    const std::string setup = subFolder + kSep + "setup.EXE";
    const std::string tool = std::string("later") + kSep + "deeper" + kSep + "tool.dll";
    ASSERT_TRUE(test::waitUntil([&] {
        // The wait ends only when all four have been seen. invoice.pdf.scr.txt is accepted under
        // any action.
        return events.has(FileAction::Created, setup) && events.has(FileAction::NewName, "a.exe") &&
               events.has(FileAction::Created, tool) && events.hasAny("invoice.pdf.scr.txt");
    })) << events.describe();
    // Deleting a.exe and then sleeping gives a delete event time to arrive, so the loop below can
    // check that deletions are never reported.
    fs::remove(dir.path() / "a.exe");
    std::this_thread::sleep_for(300ms);
    monitor.stop();

    for (const FileEvent& event : events.all()) {
        EXPECT_NE(event.fileName, "notes.txt");
        EXPECT_NE(event.action, FileAction::Deleted);
        // fileName is relative to the watched directory and uses the platform separator, so
        // joining it to the directory must give filePath.
        EXPECT_EQ(event.filePath, dir.str() + kSep + event.fileName);
        EXPECT_GT(event.timestampMs, 0);
    }
}

TEST(DirectoryMonitor, StartAndStopSayWhatTheyDo) {
    test::TempDir first;
    test::TempDir second;
    test::ConsoleCapture console;
    DirectoryMonitor monitor;
    ASSERT_TRUE(monitor.start(first.str(), nullptr));
    ASSERT_TRUE(monitor.start(second.str(), nullptr));  // stops the first watch
    monitor.stop();
    // The second stop on a stopped monitor is expected to print nothing, as the expected lines
    // show.
    monitor.stop();
    const std::string missing = first.str() + kSep + "missing";
    // The missing directory makes start fail, and its line is the only one flagged true in the
    // captured output. Each successful start and each effective stop prints exactly once.
    EXPECT_FALSE(monitor.start(missing, nullptr));
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(monitor.watchDir(), second.str());  // the last watched directory stays
    using Line = test::ConsoleCapture::Line;
    EXPECT_EQ(console.lines(), (std::vector<Line>{{false, "[文件监控] 已启动，监控目录：" + first.str()},
                                                  {false, "[文件监控] 已停止。"},
                                                  {false, "[文件监控] 已启动，监控目录：" + second.str()},
                                                  {false, "[文件监控] 已停止。"},
                                                  {true, "[文件监控] 无法打开目录：" + missing}}));
}

TEST(MonitorEventHandler, AnnouncesAndScansNewAndWrittenFiles) {
    test::TempDir dir;
    DetectionEngine engine(test::settingsIn(dir));
    test::RecordingSink sink;
    const auto handler = makeMonitorEventHandler(engine, sink.sink(), 0ms);
    const std::string eicar = test::TempDir::toUtf8(dir.write("w/eicar.com", test::kEicar));
    dir.makeDir("w/folder.exe");
    handler({FileAction::Created, eicar, "eicar.com", 42});
    // A Modified event for a path that does not exist and a Created event for a folder named like
    // a program must produce no announcement and no scan. The six-event count covers only two
    // announcements with two threats each.
    handler({FileAction::Modified, eicar + ".gone.exe", "eicar.com.gone.exe", 44});
    handler({FileAction::Created, dir.str() + kSep + "w" + kSep + "folder.exe", "folder.exe", 45});
    // A download given its name when complete is announced and scanned under it.
    handler({FileAction::NewName, eicar, "eicar.com", 46});
    // The test file is found twice (its string and its digest): an announcement, two threats, each time.
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].first, "monitor_event");
    // The action is sent as Chinese text ("新建" for Created, "重命名" for NewName). The payload is
    // compared as a dumped string against a dump of the expected object.
    EXPECT_EQ(events[0].second,
              json({{"action", "新建"}, {"filePath", eicar}, {"fileName", "eicar.com"}, {"timestampMs", 42}}).dump());
    EXPECT_EQ(events[1].first, "threat");
    EXPECT_EQ(json::parse(events[1].second)["ruleName"], "EICAR-Test-File");
    EXPECT_EQ(events[2].first, "threat");
    EXPECT_EQ(events[3].second,
              json({{"action", "重命名"}, {"filePath", eicar}, {"fileName", "eicar.com"}, {"timestampMs", 46}}).dump());
    // threats() must hold all four findings, two from each scan.
    ASSERT_EQ(sink.threats().size(), 4u);
}

}  // namespace
}  // namespace quillvarden

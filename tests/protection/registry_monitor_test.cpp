/*
 * Tests the autostart watcher in two layers. compareSnapshots is checked on its own as a diff of
 * two name-to-data maps. RegistryMonitor is then run live against a fixture whose writes it must
 * turn into RegistryEvent callbacks. Changes are delivered asynchronously, so each step either
 * polls with waitUntil for an expected count or sleeps in settle to show that nothing more
 * arrived. Collected is the locked sink shared by the callback and the polling test thread. Other
 * tests cover a blocking handler, a throwing handler and, off Windows, a folder of desktop entries
 * that is created after start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protection/registry_monitor.h"
#include "tests/support/autostart_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/wait_until.h"

namespace quillvarden {
namespace {

using namespace std::chrono_literals;

// Deletions report nothing, and data is compared case-sensitively, so a change from "a.exe" to
// "A.exe" counts as a change and is reported.
TEST(CompareSnapshots, ReportsNewAndChangedValuesOnly) {
    struct Case {
        std::string what;
        ValueSnapshot before, now;
        std::vector<std::string> reported;  // "name=data"
    };
    const std::vector<Case> cases = {
        {"new value", {}, {{"Updater", "C:\\u.exe"}}, {"Updater=C:\\u.exe"}},
        {"changed data", {{"Updater", "C:\\u.exe"}}, {{"Updater", "C:\\v.exe"}}, {"Updater=C:\\v.exe"}},
        {"same data", {{"Updater", "C:\\u.exe"}}, {{"Updater", "C:\\u.exe"}}, {}},
        {"deleted", {{"Updater", "C:\\u.exe"}}, {}, {}},
        {"re-added after deletion", {}, {{"Updater", "C:\\u.exe"}}, {"Updater=C:\\u.exe"}},
        {"non-string value", {}, {{"Counter", ""}}, {"Counter="}},
        {"case of data matters", {{"U", "a.exe"}}, {{"U", "A.exe"}}, {"U=A.exe"}},
    };
    // Each case collects into its own vector, so the title streamed on failure names the one case
    // that differed.
    for (const Case& c : cases) {
        std::vector<std::string> reported;
        // Joining name and data with '=' lets the whole report be compared as one vector, in the
        // order the callback was called.
        compareSnapshots(c.before, c.now,
                         [&](const std::string& name, const std::string& data) { reported.push_back(name + "=" + data); });
        EXPECT_EQ(reported, c.reported) << c.what;
    }
}

// The callback may run while the test thread polls size(), so both sides touch events_ only under
// mutex_.
class Collected {
public:
    RegistryMonitor::Callback callback() {
        // Captures this and appends each event under the lock.
        return [this](const RegistryEvent& event) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        };
    }
    // Returns a copy taken under the lock, so callers can index into it while new events are still
    // being appended.
    std::vector<RegistryEvent> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Counts through a locked copy; this is the condition the tests poll with waitUntil.
    std::size_t size() const { return events().size(); }

private:
    // Declared mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<RegistryEvent> events_;
};

// Changes arrive asynchronously; "none" can only be shown by waiting a little.
void settle() { std::this_thread::sleep_for(400ms); }

TEST(RegistryMonitor, ReportsAdditionsAndChangesAfterTheBaseline) {
    test::AutostartFixture fixture;
    // Written before start, so it is part of the baseline and is not reported until it is deleted
    // and then written again.
    fixture.writeValue(0, "Existing", "C:\\old.exe");
    RegistryMonitor monitor(fixture.locations());
    Collected collected;
    ASSERT_TRUE(monitor.start(collected.callback()));
    ASSERT_TRUE(monitor.isRunning());

    // This is the first change after the baseline. It must produce exactly one event carrying
    // location 0's hive and key path, the fixture's value name and the data as command.
    fixture.writeValue(0, "Updater", "C:\\u\\updater.exe");
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 1; }));
    const RegistryEvent first = collected.events()[0];
    EXPECT_EQ(first.hive, fixture.locations()[0].hive);
    EXPECT_EQ(first.keyPath, fixture.locations()[0].keyPath);
    // The fixture maps the short name to the value name it really writes, so the event is compared
    // against valueName("Updater"), not against the bare word.
    EXPECT_EQ(first.valueName, test::AutostartFixture::valueName("Updater"));
    EXPECT_EQ(first.command, "C:\\u\\updater.exe");
    EXPECT_GT(first.timestampMs, 0);

    // Neither rewriting identical data nor deleting a value is news. An absence cannot be awaited,
    // so settle waits a fixed time instead.
    fixture.writeValue(0, "Updater", "C:\\u\\updater.exe");  // same data
    fixture.deleteValue(0, "Existing");
    settle();
    EXPECT_EQ(collected.size(), 1u);

    fixture.writeValue(0, "Updater", "C:\\u\\other.exe");
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 2; }));
    EXPECT_EQ(collected.events()[1].command, "C:\\u\\other.exe");

    // Existing left the snapshot when it was deleted, so writing it back counts as new even though
    // its data is unchanged.
    fixture.writeValue(0, "Existing", "C:\\old.exe");  // deleted, then back
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 3; }));
    EXPECT_EQ(collected.events()[2].valueName, test::AutostartFixture::valueName("Existing"));

    // A non-string value in the second location is reported with an empty command. Writing another
    // number still reads as empty text, so the second write is not a change.
    fixture.writeNonStringValue(1, "Counter");
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 4; }));
    EXPECT_EQ(collected.events()[3].command, "");
    EXPECT_EQ(collected.events()[3].hive, fixture.locations()[1].hive);
    fixture.writeNonStringValue(1, "Counter");  // another number: still no text
    settle();
    EXPECT_EQ(collected.size(), 4u);

    // After stop, isRunning is false and later writes reach no callback.
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    fixture.writeValue(0, "AfterStop", "C:\\late.exe");
    settle();
    EXPECT_EQ(collected.size(), 4u);

    // A new start takes a new baseline: what was added while stopped is not news.
    Collected again;
    // The same monitor is restarted with a new callback. AfterStop already exists at this point,
    // so it belongs to the new baseline.
    ASSERT_TRUE(monitor.start(again.callback()));
    settle();
    EXPECT_EQ(again.size(), 0u);
}

// A slow handler (a local model telling the story) must neither lose the changes made
// meanwhile nor report any twice.
TEST(RegistryMonitor, ChangesDuringASlowCallbackAreReportedOnceAfterIt) {
    test::AutostartFixture fixture;
    RegistryMonitor monitor(fixture.locations());
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> firstRunning{false};
    std::atomic<bool> release{false};
    // The handler records every event, then blocks on the first one until release. The next three
    // writes therefore all land while a callback is still running.
    ASSERT_TRUE(monitor.start([&](const RegistryEvent& event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(event.valueName + "=" + event.command);
        }
        if (event.command == "C:\\first.exe") {
            firstRunning = true;
            while (!release) std::this_thread::sleep_for(5ms);
        }
    }));
    fixture.writeValue(0, "First", "C:\\first.exe");
    // Waiting for firstRunning ensures the later writes happen during the blocked call, not before
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return firstRunning.load(); }));
    fixture.writeValue(0, "Second", "C:\\second.exe");
    // First changes again while its earlier event is still being handled. It must appear once,
    // with the new data.
    fixture.writeValue(0, "First", "C:\\first-changed.exe");
    fixture.writeValue(1, "Third", "C:\\third.exe");
    // Gives the monitor time to see all three writes before the handler returns.
    std::this_thread::sleep_for(200ms);
    release = true;
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    };
    // Four events are expected: the first plus three. settle then catches any duplicate that would
    // arrive afterwards.
    ASSERT_TRUE(test::waitUntil([&] { return count() >= 4; }));
    settle();
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first event has a fixed position. The three later reports may come in any order, so
    // they are sorted before comparing.
    std::vector<std::string> sorted(seen.begin() + 1, seen.end());
    std::sort(sorted.begin(), sorted.end());
    const std::string first = test::AutostartFixture::valueName("First");
    EXPECT_EQ(seen[0], first + "=C:\\first.exe");
    EXPECT_EQ(sorted, (std::vector<std::string>{first + "=C:\\first-changed.exe",
                                                test::AutostartFixture::valueName("Second") + "=C:\\second.exe",
                                                test::AutostartFixture::valueName("Third") + "=C:\\third.exe"}));
}

// The first call throws. The monitor must print exactly one line to the error stream, its prefix
// followed by the exception's what(), and must still deliver the next change.
TEST(RegistryMonitor, AThrowingCallbackIsReportedAndWatchingGoesOn) {
    test::AutostartFixture fixture;
    test::ConsoleCapture console;
    RegistryMonitor monitor(fixture.locations());
    std::atomic<int> calls{0};
    ASSERT_TRUE(monitor.start([&](const RegistryEvent&) {
        // ++calls counts the call before throwing, so calls reaches 1 even though the handler
        // failed.
        if (++calls == 1) throw std::runtime_error("boom");
    }));
    fixture.writeValue(0, "One", "C:\\1.exe");
    ASSERT_TRUE(test::waitUntil([&] { return calls.load() == 1; }));
    fixture.writeValue(0, "Two", "C:\\2.exe");
    ASSERT_TRUE(test::waitUntil([&] { return calls.load() == 2; }));
    EXPECT_TRUE(monitor.isRunning());
    // Stopping before reading means no further callback can add console output while the lines are
    // checked.
    monitor.stop();
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].errorStream);
    EXPECT_EQ(lines[0].text, "[自启动防护] 处理自启动事件时出错：boom");
}

#ifndef _WIN32
// A program adding itself may have to create the user's autostart folder first.
TEST(RegistryMonitor, WatchesAFolderThatIsCreatedLater) {
    test::TempDir dir;
    const std::string folder = dir.str() + "/autostart";
    // A single location whose folder does not yet exist when start is called.
    RegistryMonitor monitor({{"user", folder}});
    Collected collected;
    ASSERT_TRUE(monitor.start(collected.callback()));
    // Creating the folder and then a file in it must be noticed without restarting the monitor.
    std::filesystem::create_directory(folder);
    dir.write("autostart/evil.desktop", "[Desktop Entry]\nExec=/tmp/evil --quiet\n");
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 1; }));
    // The extra wait shows the file was reported once. The command check then shows it was read
    // only after it had been fully written.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(collected.size(), 1u);  // read once written, not half-written first
    EXPECT_EQ(collected.events()[0].valueName, "evil.desktop");
    // The file name serves as the value name, and the Exec value serves as the command.
    EXPECT_EQ(collected.events()[0].command, "/tmp/evil --quiet");

    // And after it is removed and made again.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    dir.write("autostart/again.desktop", "[Desktop Entry]\nExec=/tmp/again\n");
    ASSERT_TRUE(test::waitUntil([&] { return collected.size() == 2; }));
    EXPECT_EQ(collected.events()[1].valueName, "again.desktop");
}

TEST(AutostartValues, ReadTheExecLineOfTheDesktopEntryGroup) {
    test::TempDir dir;
    // Spaces around '=' and the trailing CR are trimmed, and the second Exec line is kept, joined
    // to the first with a newline.
    dir.write("a.desktop", "[Desktop Entry]\nName=A\nExec = /opt/a --x\r\nExec=/second\n");
    // An Exec in another group does not count, and this file's [Desktop Entry] group has none, so
    // its data is empty.
    dir.write("b.desktop", "[Other Group]\nExec=/not/this\n[Desktop Entry]\nName=B\n");
    // An Exec before any group header is ignored, but the file is still listed with empty data.
    dir.write("c.desktop", "Exec=/outside/any/group\n");
    // Neither a file without the .desktop suffix nor a directory named like one is listed.
    dir.write("notes.txt", "[Desktop Entry]\nExec=/ignored\n");
    dir.makeDir("d.desktop");
    const auto values = platform::readAutostartValues({"user", dir.str()});
    // A command said twice is both commands: launchers differ in which one they run.
    EXPECT_EQ(values, (platform::AutostartValues{{"a.desktop", "/opt/a --x\n/second"}, {"b.desktop", ""}, {"c.desktop", ""}}));
}
#endif

}  // namespace
}  // namespace quillvarden

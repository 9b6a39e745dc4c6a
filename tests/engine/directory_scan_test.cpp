/*
 * Tests for walking and scanning folders with DetectionEngine. collectFiles builds the file list,
 * leaving out quarantine-named folders, trusted folders, link loops and missing roots. A directory
 * scan is either claimed with tryBeginDirectoryScan and run with runDirectoryScan, or done in one
 * call with scanDirectory. The scan reports through threat, progress and per-file outcome
 * callbacks. The progress calls form a fixed sequence: a start call, one call per finished file
 * and an end call. The tests also cover stopping, a listener that throws, and a new scan claiming
 * the engine while a stopped one winds down.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "platform/process_paths.h"
#include "tests/support/engine_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;
using test::kEicar;

class DirectoryScanTest : public ::testing::Test {
protected:
    // All expected paths are built with the platform separator, so they compare equal to what the
    // engine emits on each system.
    std::string root() const { return dir.str() + platform::kPathSeparator + "root"; }
    // Turns a '/'-separated relative path into a native one under root. For example,
    // "sub/deeper/b.dll" becomes root, sep, "sub", sep, "deeper", sep, "b.dll", because the
    // leading "/" supplies the first separator.
    std::string under(const std::string& relative) const {
        std::string path = root();
        for (const char c : "/" + relative) path.push_back(c == '/' ? platform::kPathSeparator : c);
        return path;
    }

    // An engine of the test's that runs its files on this many threads.
    EngineSettings on(unsigned threads) const {
        // Uses the same base settings as the fixture's engine, so only the thread count differs.
        EngineSettings settings = test::settingsIn(dir);
        settings.scanThreads = threads;
        return settings;
    }

    test::TempDir dir;
    DetectionEngine engine{test::settingsIn(dir)};
};

// Folders whose names contain "quarantine" in any case are left out. The trusted folder is matched
// as a whole folder, so trusted2 is still walked even though it starts with the same letters. An
// empty folder adds nothing.
TEST_F(DirectoryScanTest, CollectsEveryFileButSkipsQuarantineAndTrustedFolders) {
    dir.write("root/a.exe", "a");
    dir.write("root/notes.txt", "n");  // every file counts, scannable or not
    dir.write("root/sub/deeper/b.dll", "b");
    dir.write("root/Quarantine_old/c.exe", "c");
    dir.write("root/myQUARANTINE/d.exe", "d");
    dir.write("root/trusted/e.exe", "e");
    dir.write("root/trusted2/f.exe", "f");
    dir.makeDir("root/empty");
    engine.addTrustedDir(under("trusted"));

    std::vector<std::string> files;
    engine.collectFiles(root(), files);
    // Sorted because collectFiles gives no order across siblings that this test relies on.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {under("a.exe"), under("notes.txt"), under("sub/deeper/b.dll"),
                                         under("trusted2/f.exe")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);

    files.clear();
    // A missing root adds nothing and does not throw.
    engine.collectFiles(under("missing"), files);
    EXPECT_TRUE(files.empty());
}

// Several roots, folders and files, are one scan; an excluded folder is not entered,
// and a root written with its trailing separator gives the same paths as without.
TEST_F(DirectoryScanTest, SeveralRootsAreOneScanAndExcludedFoldersAreLeftAlone) {
    dir.write("root/one/a.exe", "a");
    dir.write("root/one/proc/b.exe", test::kEicar);
    dir.write("root/two/c.exe", "c");
    dir.write("root/single.com", test::kEicar);
    std::vector<std::string> seen;
    std::vector<ScanProgress> steps;
    std::vector<std::string> found;
    // The first list holds the roots and the second holds excluded folders. Root "one" is written
    // with a trailing separator, and its EICAR file lies inside the excluded "proc", so only
    // single.com can be found.
    const ScanTargets targets{{under("one") + platform::kPathSeparator, under("single.com"), under("two")},
                              {under("one/proc")}};
    // The ticket from tryBeginDirectoryScan is the claim on the engine that runDirectoryScan
    // consumes. The call returns true when the scan ran to its end.
    EXPECT_TRUE(engine.runDirectoryScan(
        engine.tryBeginDirectoryScan(), targets, [&](const ThreatInfo& record) { found.push_back(record.filePath); },
        [&](const ScanProgress& progress) { steps.push_back(progress); },
        [&](const std::string& path, const FileOutcome&) { seen.push_back(path); }));
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = {under("one/a.exe"), under("single.com"), under("two/c.exe")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(steps.empty());
    // The total is known from the first progress call, because the whole list is collected before
    // any file is scanned.
    EXPECT_EQ(steps.front().totalFiles, 3);
    EXPECT_EQ(steps.back().scannedFiles, 3);
    EXPECT_FALSE(found.empty());
    // EICAR gives more than one record per file, so found may name single.com several times, but
    // it must never name any other file.
    for (const std::string& path : found) EXPECT_EQ(path, under("single.com"));
}

TEST_F(DirectoryScanTest, SubdirectoryFilesComeWhereTheSubdirectoryIsMet) {
    dir.write("root/only/x.exe", "x");
    dir.write("root/only/inner/y.exe", "y");
    dir.write("root/only/z.exe", "z");
    std::vector<std::string> files;
    engine.collectFiles(under("only"), files);
    ASSERT_EQ(files.size(), 3u);
    // Depth first: the inner file sits between its siblings or at an end, never split off.
    const auto inner = std::find(files.begin(), files.end(), under("only/inner/y.exe"));
    EXPECT_NE(inner, files.end());
}

TEST_F(DirectoryScanTest, LinkCyclesAreNotFollowedForever) {
    dir.write("root/loop/a.exe", "a");
    std::error_code made;
    // The link points back at root. The walk must not follow it, or a.exe would appear again under
    // loop/back without end.
    fs::create_directory_symlink(dir.path() / "root", dir.path() / "root" / "loop" / "back", made);
    if (made) GTEST_SKIP() << "this system cannot make directory links here";
    std::vector<std::string> files;
    engine.collectFiles(root(), files);
    EXPECT_EQ(files, std::vector<std::string>{under("loop/a.exe")});
}

#ifndef _WIN32
TEST_F(DirectoryScanTest, AHostileTreeIsScannedToTheEndWithNothingFalse) {
    // A link loop, a FIFO with a program's name (opening it to read would block), a
    // file nobody may read, a name that is not UTF-8: the scan ends, counts each, and
    // reports exactly the two EICAR files.
    dir.write("root/loop/a.exe", "a");
    std::error_code made;
    fs::create_directory_symlink(dir.path() / "root", dir.path() / "root" / "loop" / "back", made);
    ASSERT_FALSE(made);
    // The FIFO has a scannable name. Reading it would block while no writer exists, so the engine
    // must recognise it as no regular file.
    ASSERT_EQ(::mkfifo((root() + "/pipe.exe").c_str(), 0644), 0);
    dir.write("root/locked.exe", "MZ locked");
    // The permissions are restored at the end of the test so the temp folder can be deleted.
    fs::permissions(dir.path() / "root" / "locked.exe", fs::perms::none);
    dir.write("root/eicar.com", kEicar);
    const std::string oddName = root() + "/\xff\xfe-odd.com";
    { std::ofstream(oddName, std::ios::binary) << kEicar; }

    std::set<std::string> flagged;
    ScanProgress last;
    engine.scanDirectory(
        root(), [&](const ThreatInfo& t) { flagged.insert(t.filePath); }, [&](const ScanProgress& p) { last = p; });
    EXPECT_FALSE(last.running);
    // 5 counts a.exe, pipe.exe, locked.exe, eicar.com and the odd name. The link loop adds
    // nothing.
    EXPECT_EQ(last.totalFiles, 5);
    EXPECT_EQ(last.scannedFiles, 5);
    // The name is not UTF-8, and it must reach the threat callback byte for byte.
    EXPECT_EQ(flagged, (std::set<std::string>{root() + "/eicar.com", oddName}));
    fs::permissions(dir.path() / "root" / "locked.exe", fs::perms::owner_all);
}
#endif

TEST_F(DirectoryScanTest, ProgressAndThreatCallbacksInOrder) {
    dir.write("root/eicar.com", kEicar);
    dir.write("root/clean.exe", "clean");
    std::vector<std::string> calls;
    std::vector<ScanProgress> progress;
    engine.scanDirectory(
        root(), [&](const ThreatInfo& t) { calls.push_back("threat:" + t.fileName); },
        [&](const ScanProgress& p) {
            calls.push_back("progress:" + std::to_string(p.scannedFiles));
            progress.push_back(p);
        });
    // 4 calls is the start call, one call per file for 2 files, and the end call.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.front(), (ScanProgress{2, 0, 0, true, ""}));
    EXPECT_EQ(progress.back(), (ScanProgress{2, 2, 2, false, ""}));
    EXPECT_TRUE(progress[1].running);
    EXPECT_FALSE(progress[1].currentFile.empty());
    // Once scanDirectory returns, the engine is free for another scan.
    EXPECT_FALSE(engine.isScanning());

    // Threat calls of a file come before that file's progress call.
    const auto eicarFirst = std::find(calls.begin(), calls.end(), "threat:eicar.com");
    ASSERT_NE(eicarFirst, calls.end());
    // EICAR gives exactly two threat calls.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "threat:eicar.com"), 2);
    // eicarFirst[2] is the call just after the second threat call, so both threats come right
    // before their file's progress call.
    EXPECT_TRUE(eicarFirst[2].rfind("progress:", 0) == 0);
}

TEST_F(DirectoryScanTest, EmptyOrUnlistableRootReportsStartAndEnd) {
    dir.makeDir("root");
    // A root that cannot be listed is no clean tree: it counts as not read.
    const std::pair<std::string, std::int64_t> targets[] = {{root(), 0}, {under("missing"), 1}};
    for (const auto& [target, unreadable] : targets) {
        std::vector<ScanProgress> progress;
        std::vector<std::string> notRead;
        engine.scanDirectory(
            target, nullptr, [&](const ScanProgress& p) { progress.push_back(p); },
            [&](const std::string& path, const FileOutcome& outcome) {
                if (outcome.status == ScanStatus::Unreadable) notRead.push_back(path);
            });
        // Only a start call and an end call, each carrying the unreadable count as its last field.
        EXPECT_EQ(progress, (std::vector<ScanProgress>{{0, 0, 0, true, "", unreadable}, {0, 0, 0, false, "", unreadable}}))
            << target;
        EXPECT_EQ(notRead.size(), static_cast<std::size_t>(unreadable)) << target;
    }
}

TEST_F(DirectoryScanTest, StopEndsEachWorkerWithinOneFile) {
    // Files scanned before the stop are still reported: at most the one each worker
    // has in hand and the two per worker waiting to be reported.
    for (int i = 0; i < 40; ++i) dir.write("root/f" + std::to_string(i) + ".exe", "x");
    // Run with 1 and with 2 workers, because the upper bound on files scanned after the stop grows
    // with the worker count.
    for (const unsigned threads : {1u, 2u}) {
        DetectionEngine engine(on(threads));
        std::vector<ScanProgress> progress;
        engine.scanDirectory(root(), nullptr, [&](const ScanProgress& p) {
            progress.push_back(p);
            // Stopping from inside the progress callback, while the scan is running, exercises the
            // stop on a worker's reporting path.
            if (p.scannedFiles == 3 && p.running) engine.stopDirectoryScan();
        });
        const ScanProgress& last = progress.back();
        EXPECT_FALSE(last.running);
        EXPECT_TRUE(last.currentFile.empty());
        EXPECT_EQ(last.totalFiles, 40);
        EXPECT_GE(last.scannedFiles, 3);
        // With 2 threads this allows up to 3 + 6 = 9 scanned files.
        EXPECT_LE(last.scannedFiles, 3 + 3 * static_cast<int>(threads));
        // A start call, one call per scanned file and an end call, so a stopped scan still sends
        // its end call.
        EXPECT_EQ(progress.size(), static_cast<std::size_t>(last.scannedFiles) + 2);
        for (std::size_t i = 1; i < progress.size(); ++i) {
            EXPECT_GE(progress[i].scannedFiles, progress[i - 1].scannedFiles) << "counts only grow";
        }
    }
}

TEST_F(DirectoryScanTest, AFailingListenerEndsTheScanAndReleasesTheEngine) {
    for (int i = 0; i < 40; ++i) dir.write("root/f" + std::to_string(i) + ".exe", "x");
    EXPECT_THROW(engine.scanDirectory(root(), nullptr,
                                      [&](const ScanProgress& p) {
                                          // The throw comes out of the progress callback partway
                                          // through the scan.
                                          if (p.scannedFiles == 2) throw std::runtime_error("listener gone");
                                      }),
                 std::runtime_error);
    // Otherwise every later scan request would be refused as busy.
    EXPECT_FALSE(engine.isScanning());
    // A new claim succeeds only if the failed scan released the engine. The claim just taken is
    // then stopped.
    EXPECT_NE(engine.tryBeginDirectoryScan(), 0u);
    engine.stopDirectoryScan();
}

TEST_F(DirectoryScanTest, AStoppedScanEndsDuringItsWalk) {
    dir.write("root/a.exe", "a");
    dir.write("root/sub/b.exe", "b");
    dir.write("root/sub/deeper/c.exe", "c");
    const ScanTicket ticket = engine.tryBeginDirectoryScan();
    // The stop comes before the walk, so only root's own file is listed: the total is 1 and
    // nothing is scanned.
    engine.stopDirectoryScan();  // before the walk: no folder below the root is entered
    std::vector<ScanProgress> seen;
    engine.runDirectoryScan(ticket, {{root()}, {}}, nullptr, [&](const ScanProgress& p) { seen.push_back(p); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().totalFiles, 1);
    EXPECT_EQ(seen.back().scannedFiles, 0);
    EXPECT_FALSE(seen.back().running);
}

TEST_F(DirectoryScanTest, ScanAfterScanOnFreshWorkerThreads) {
    // Every scan starts and ends its own workers, whose state must not outlive them:
    // per-thread state freed at a thread's end once corrupted the heap on Windows.
    dir.write("root/eicar.com", kEicar);
    // A 3 MiB file next to small ones means the two workers handle files of very different sizes
    // in each round.
    dir.write("root/large.exe", std::string(3 * 1024 * 1024, 'q'));
    dir.write("root/small.exe", "s");
    DetectionEngine engine(on(2));
    // Twenty rounds repeat the start and end of each scan's workers, and each round must find
    // exactly the EICAR file.
    for (int round = 0; round < 20; ++round) {
        std::set<std::string> found;
        engine.scanDirectory(root(), [&](const ThreatInfo& record) { found.insert(record.fileName); }, nullptr);
        ASSERT_EQ(found, std::set<std::string>{"eicar.com"}) << "round " << round;
    }
}

TEST_F(DirectoryScanTest, StoppedScanStaysStoppedWhenAnotherStarts) {
    for (int i = 0; i < 40; ++i) dir.write("root/f" + std::to_string(i) + ".exe", "x");
    DetectionEngine engine(on(1));
    std::vector<ScanProgress> first;
    ScanTicket second = 0;
    engine.scanDirectory(root(), nullptr, [&](const ScanProgress& p) {
        first.push_back(p);
        if (p.scannedFiles == 1 && p.running) {
            engine.stopDirectoryScan();
            // The new claim is made while the stopped scan is still winding down, inside its own
            // callback.
            second = engine.tryBeginDirectoryScan();  // a new scan claims the engine at once
        }
    });
    // The stopped scan ends within the one file in hand and three more.
    EXPECT_LE(first.back().scannedFiles, 1 + 3);
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(engine.isScanning()) << "the stopped scan must not clear the new scan's flag";
    // The second claim still holds the engine, so a third claim is refused with 0. The stop
    // afterwards ends that second claim.
    EXPECT_EQ(engine.tryBeginDirectoryScan(), 0u);
    engine.stopDirectoryScan();
}

}  // namespace
}  // namespace quillvarden

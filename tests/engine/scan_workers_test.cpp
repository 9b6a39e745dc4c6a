/*
 * Checks PathList and runScanWorkers. A ScanWorkers plan holds the file count, the thread count
 * and callbacks: pathOf maps an index to a path, scan runs on worker threads, stillWanted is
 * polled to stop, and finished receives each outcome on the calling thread. plan() builds a
 * baseline whose scan returns two records for paths ending in '7' and none otherwise; tests then
 * replace single callbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/path_list.h"
#include "engine/scan_workers.h"

namespace quillvarden {
namespace {

TEST(PathList, GivesBackEveryPathAsAdded) {
    // A directory's files resume after a subdirectory's, as a depth-first walk has it.
    const std::vector<std::pair<std::string, std::string>> added = {
        {"/r/a", "a"}, {"/r/sub/b", "b"}, {"/r/sub/c.exe", "c.exe"}, {"/r/d", "d"}, {"/r/日本/e", "e"}, {"/f", "f"},
        {"C:\\x\\y.dll", "y.dll"}};
    PathList list;
    for (const auto& [path, name] : added) list.add(path, name);
    ASSERT_EQ(list.size(), added.size());
    // Paths come back by index in the order added, including non-ASCII and backslash paths; the
    // name argument is not read back here.
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(list.at(i), added[i].first);
}

ScanWorkers plan(std::size_t files, unsigned threads) {
    ScanWorkers p;
    p.fileCount = files;
    p.threads = threads;
    p.stillWanted = [] { return true; };
    p.pathOf = [](std::size_t i) { return "f" + std::to_string(i); };
    p.scan = [](const std::string& path) {
        ThreatInfo record;
        record.filePath = path;
        FileOutcome outcome;
        outcome.status = ScanStatus::Scanned;
        // Of f0 to f199, the 20 paths f7, f17 and so on up to f197 end in '7', so there are 40
        // records in all.
        outcome.records.assign(path.back() == '7' ? 2 : 0, record);
        return outcome;
    };
    return p;
}

TEST(ScanWorkers, EveryFileIsReportedOnceOnTheCallingThread) {
    for (const unsigned threads : {1u, 4u, 16u}) {
        ScanWorkers p = plan(200, threads);
        std::atomic<int> inside{0};
        std::atomic<int> mostAtOnce{0};
        // The init-capture copies the original scan before p.scan is reassigned, so the wrapper
        // calls the baseline and not itself.
        p.scan = [&, scan = p.scan](const std::string& path) {
            const int now = ++inside;
            // This CAS loop raises mostAtOnce to now only if larger; a failed
            // compare_exchange_weak reloads seen and retries.
            for (int seen = mostAtOnce.load(); now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            // With a pool, a second file starts while this one is still in hand.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // With more than one thread, each scan waits until two scans have overlapped. The
            // 5-second deadline keeps a pool that never overlaps from hanging the test.
            while (threads > 1 && mostAtOnce.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            --inside;
            return scan(path);
        };
        std::vector<std::string> reported;
        std::size_t records = 0;
        const auto caller = std::this_thread::get_id();
        p.finished = [&](const std::string& path, const FileOutcome& outcome) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            for (const ThreatInfo& record : outcome.records) EXPECT_EQ(record.filePath, path);
            reported.push_back(path);
            records += outcome.records.size();
        };
        runScanWorkers(p);
        // Workers finish in no fixed order, so both lists are sorted before comparing.
        std::sort(reported.begin(), reported.end());
        std::vector<std::string> expected;
        for (int i = 0; i < 200; ++i) expected.push_back("f" + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(reported, expected) << threads;
        EXPECT_EQ(records, 2u * 20) << threads;
        if (threads > 1) {
            EXPECT_GT(mostAtOnce.load(), 1) << "no two files at once on " << threads << " threads";
        }
    }
}

TEST(ScanWorkers, AStopEndsEachWorkerWithinOneFile) {
    const unsigned threads = 4;
    ScanWorkers p = plan(1000, threads);
    std::atomic<bool> wanted{true};
    std::atomic<int> startedAfterStop{0};
    p.stillWanted = [&] { return wanted.load(); };
    p.scan = [&](const std::string&) {
        if (!wanted.load()) ++startedAfterStop;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return FileOutcome{};
    };
    std::size_t reported = 0;
    p.finished = [&](const std::string&, const FileOutcome&) {
        // The stop is raised from inside finished, on the calling thread, after the tenth report.
        if (++reported == 10) wanted.store(false);
    };
    runScanWorkers(p);
    // Files already scanned are still reported: at most one in hand per worker plus
    // those waiting for the reporter.
    EXPECT_GE(reported, 10u);
    // Reports after the stop are bounded at 3 per worker: scans in hand and outcomes queued for
    // the reporter.
    EXPECT_LE(reported, 10u + 3 * threads);
    // Each worker may start at most one scan after the flag turns false.
    EXPECT_LE(startedAfterStop.load(), static_cast<int>(threads));
}

TEST(ScanWorkers, AFailingReportStopsTheWorkersAndIsPassedOn) {
    ScanWorkers p = plan(500, 4);
    std::size_t reported = 0;
    p.finished = [&](const std::string&, const FileOutcome&) {
        if (++reported == 5) throw std::runtime_error("listener gone");
    };
    // The exception thrown inside finished leaves runScanWorkers, and no report follows it, so the
    // count stays at 5.
    EXPECT_THROW(runScanWorkers(p), std::runtime_error);
    EXPECT_EQ(reported, 5u);
}

}  // namespace
}  // namespace quillvarden

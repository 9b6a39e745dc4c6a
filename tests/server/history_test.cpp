/*
 * Checks the History store on its own. What it writes to its SQLite file must survive closing and
 * reopening. Repeated finds of a file merge into one pending detection, and file actions release
 * it or bring it back. Event pages are cut backwards with the oldest rows dropped, and a file it
 * cannot use is set aside. Most tests open a History on a file in a temporary directory inside a
 * scope, let it be destroyed, and open the same file again to see what was kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/history/history.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;

// Fills every field the store keeps, including non-ASCII text and a list of suggestions, so a
// reload can be compared field by field.
ThreatInfo detectionOf(const std::string& path, const std::string& rule, std::int64_t atMs,
                       const std::string& member = "") {
    ThreatInfo record;
    record.filePath = path;
    record.fileName = fs::path(path).filename().string();
    record.memberPath = member;
    record.ruleName = rule;
    record.severity = Severity::High;
    record.type = ThreatType::YaraRule;
    record.description = "可疑程序";
    record.detectedAtMs = atMs;
    record.fileSize = 68;
    record.aiSuggestions = {"隔离", "删除"};
    return record;
}

// One key per pending detection, in the order pendingDetections returns them. An empty member path
// leaves two bars side by side, as in "/data/a.exe||R1".
std::vector<std::string> pendingKeys(History& history) {
    std::vector<std::string> keys;
    for (const ThreatInfo& record : history.pendingDetections()) {
        keys.push_back(record.filePath + "|" + record.memberPath + "|" + record.ruleName);
    }
    return keys;
}

// Files set aside are recognised only by ".damaged-" in their name; what follows it is not
// checked.
std::vector<std::string> damagedCopies(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".damaged-") != std::string::npos) names.push_back(name);
    }
    return names;
}

// What a day leaves behind is there after a restart: the scan and how it ended, each
// detection, and which of them still wait for action.
TEST(History, KeepsScansDetectionsAndActionsAcrossARestart) {
    test::TempDir dir;
    const std::string file = test::TempDir::toUtf8(dir.path() / "history.db");
    const std::string a = "/data/a.exe", b = "/data/b.exe", c = "/data/c.zip";
    {
        History history;
        // open gives nullopt when the file could be used as it was, and otherwise a line of text
        // to show.
        ASSERT_EQ(history.open(file), std::nullopt);
        EXPECT_TRUE(history.persistent());
        const std::int64_t scan = history.newScanId();
        history.scanStarted(scan, "quick", {"/data", "/tmp"}, 1000);
        history.detection(detectionOf(a, "R1", 1100), scan, "scan");
        history.detection(detectionOf(b, "R1", 1200), scan, "scan");
        history.detection(detectionOf(c, "R2", 1300, "inner/x.exe"), scan, "scan");
        // The same file found again by a later scan is one detection waiting, not two.
        history.detection(detectionOf(a, "R1", 1400), scan, "scan");
        ScanRecord ended;
        ended.id = scan;
        ended.kind = "quick";
        ended.targets = {"/data", "/tmp"};
        ended.startedAtMs = 1000;
        ended.endedAtMs = 2000;
        ended.outcome = kScanStopped;
        ended.files = 40;
        ended.bytes = 4096;
        ended.threats = 4;
        ended.trusted = 2;
        history.scanEnded(ended);
        // A successful quarantine releases b from the waiting list.
        history.fileAction("quarantine", b, true);
        history.fileAction("delete", c, false);  // failed: c still waits
        // A scan the program never finished reads as interrupted after the restart.
        history.scanStarted(history.newScanId(), "full", {"/"}, 3000);
    }
    History history;
    ASSERT_EQ(history.open(file), std::nullopt);
    // b is gone because it was quarantined and c stays because its delete failed. a appears once
    // even though it was found twice.
    EXPECT_EQ(pendingKeys(history), (std::vector<std::string>{c + "|inner/x.exe|R2", a + "||R1"}));
    // back() is a's entry, the second of the two keys above.
    const ThreatInfo first = history.pendingDetections().back();
    EXPECT_EQ(first.detectedAtMs, 1400) << "the newest detection of the file, with its own time";
    EXPECT_EQ(first.aiSuggestions, (std::vector<std::string>{"隔离", "删除"}));
    EXPECT_EQ(first.severity, Severity::High);

    const std::vector<ScanRecord> scans = history.scans(0, 10);
    ASSERT_EQ(scans.size(), 2u);
    // Scans are listed newest first, so the full scan left unfinished comes first and reads as
    // interrupted.
    EXPECT_EQ(scans[0].outcome, kScanInterrupted);
    EXPECT_EQ(scans[1].outcome, kScanStopped);
    EXPECT_EQ(scans[1].targets, (std::vector<std::string>{"/data", "/tmp"}));
    EXPECT_EQ(scans[1].files, 40);
    EXPECT_EQ(scans[1].trusted, 2);
    // newScanId continues above the ids already stored instead of starting over.
    EXPECT_GT(history.newScanId(), scans[0].id) << "ids go on after the last run's";

    std::vector<std::string> kinds;
    for (const HistoryEvent& event : history.events(0, 100, {})) kinds.push_back(event.kind + ":" + event.outcome);
    // Newest first: the two actions, then all four detections. The event log keeps the repeat find
    // of a even though only one detection of a waits.
    EXPECT_EQ(kinds, (std::vector<std::string>{"delete:failed", "quarantine:ok", "detection:found", "detection:found",
                                               "detection:found", "detection:found"}));
    // Filtering by kind keeps only the two actions; actions[1] is the older one, the quarantine of
    // b.
    const auto actions = history.events(0, 100, {"quarantine", "delete"});
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].path, b);

    // Restored from quarantine, b waits again; cleared by the user, nothing does.
    history.fileAction("restore", b, true);
    // The restore puts b back beside a and c: three waiting.
    EXPECT_EQ(pendingKeys(history).size(), 3u);
    history.dismissPending();
    EXPECT_TRUE(history.pendingDetections().empty());
}

TEST(History, PagesGoBackwardsAndOnlyTheNewestRowsAreKept) {
    HistoryLimits limits;
    // Keep at most ten rows, so writing 25 events drops the oldest 15.
    limits.maxRows = 10;
    History history(limits);
    for (int i = 0; i < 25; ++i) history.event("trust_add", "/d" + std::to_string(i), "ok", "{}", i);
    history.flush();
    // A before of 0 starts from the newest row.
    const auto page = history.events(0, 4, {});
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page.front().path, "/d24");
    // Passing the last id of a page continues with strictly older rows: /d23 to /d20 are left out,
    // leaving six rows down to /d15, the oldest of the ten kept.
    const auto rest = history.events(page.back().id, 100, {});
    ASSERT_EQ(rest.size(), 6u) << "ten kept in all";
    EXPECT_EQ(rest.back().path, "/d15");
}

// A file that is not a database, is damaged or comes from a newer program is set
// aside untouched and a new history begins; the program starts either way.
TEST(History, SetsAsideWhatItCannotUseAndStartsANewOne) {
    struct Case {
        const char* name;
        std::string content;
    };
    // 4096 zero bytes starting with the 16-byte "SQLite format 3\0" header: it looks like a
    // database by its first bytes but holds no usable content.
    std::string torn(4096, '\0');
    torn.replace(0, 16, std::string("SQLite format 3\0", 16));
    const Case cases[] = {
        {"text", "this is not a database\n"},
        {"a header and nothing else", torn},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path file = dir.write("history.db", c.content);
        History history;
        const auto line = history.open(test::TempDir::toUtf8(file));
        ASSERT_TRUE(line.has_value()) << c.name;
        // The returned line must contain the fixed damage notice text.
        EXPECT_NE(line->find("已损坏"), std::string::npos) << *line;
        // After setting the file aside, a new history file is made, so writes are still
        // persistent.
        EXPECT_TRUE(history.persistent()) << c.name;
        const auto aside = damagedCopies(dir.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        // The aside copy keeps the original bytes exactly.
        EXPECT_EQ(test::readFile(dir.path() / aside[0]), c.content) << "kept as it was: " << c.name;
        history.event("trust_add", "/d", "ok", "{}", 1);
        history.flush();
        // The fresh history takes and returns writes like any other.
        EXPECT_EQ(history.events(0, 10, {}).size(), 1u) << c.name;
    }

    // A newer program's history is not this one's to change.
    test::TempDir dir;
    const std::string file = test::TempDir::toUtf8(dir.path() / "history.db");
    {
        History history;
        ASSERT_EQ(history.open(file), std::nullopt);
    }
    {
        SqliteDb db;
        ASSERT_TRUE(db.open(file));
        // Stamps a user_version higher than this program writes, straight through SqliteDb, so the
        // schema looks like it came from a newer program.
        ASSERT_TRUE(db.exec("PRAGMA user_version=99"));
    }
    History history;
    // Open reports a line and sets the file aside rather than changing it.
    EXPECT_TRUE(history.open(file).has_value());
    EXPECT_EQ(damagedCopies(dir.path()).size(), 1u);
}

// A database of the first version gains what the second keeps, and keeps its rows.
TEST(History, AFirstVersionDatabaseIsCarriedForward) {
    test::TempDir dir;
    const std::string file = test::TempDir::toUtf8(dir.path() / "history.db");
    {
        SqliteDb db;
        ASSERT_TRUE(db.open(file));
        // Builds a first-version layout by hand: only the detections table, one pending row, and
        // user_version 1.
        ASSERT_TRUE(db.exec(
            "CREATE TABLE detections(id INTEGER PRIMARY KEY, scan_id INTEGER NOT NULL, source TEXT NOT NULL, "
            "file_path TEXT NOT NULL, file_name TEXT NOT NULL, member_path TEXT NOT NULL, file_size INTEGER NOT NULL, "
            "sha256 TEXT NOT NULL, type INTEGER NOT NULL, severity INTEGER NOT NULL, rule_name TEXT NOT NULL, "
            "description TEXT NOT NULL, detected_ms INTEGER NOT NULL, signature_status TEXT NOT NULL, "
            "signer_name TEXT NOT NULL, ai_summary TEXT NOT NULL, ai_story TEXT NOT NULL, ai_suggestions TEXT NOT NULL, "
            "state TEXT NOT NULL);"
            "INSERT INTO detections VALUES(1, 1, 'scan', '/d/a.exe', 'a.exe', '', 1, '', 1, 2, 'R', '', 5, '', '', "
            "'', '', '[]', 'pending');"
            "PRAGMA user_version=1;"));
    }
    History history;
    ASSERT_EQ(history.open(file), std::nullopt);
    // The old row reads back as pending after the upgrade.
    EXPECT_EQ(pendingKeys(history), std::vector<std::string>{"/d/a.exe||R"});
    // The schedules table is missing in version 1 and is created empty.
    EXPECT_TRUE(history.schedules().empty());
}

// A process killed while writing leaves its last transaction half in the log: what
// was committed before it is read back whole and the database is never damaged.
TEST(History, ALogCutShortByAKilledProcessLosesOnlyItsLastWrites) {
    test::TempDir dir;
    const fs::path file = dir.path() / "history.db";
    HistoryLimits limits;
    // A 1 ms commit interval makes each flush below commit its own transaction, so the log holds
    // 40 separate commits.
    limits.commitInterval = std::chrono::milliseconds(1);
    History history(limits);
    ASSERT_EQ(history.open(test::TempDir::toUtf8(file)), std::nullopt);
    for (int i = 0; i < 40; ++i) {
        history.detection(detectionOf("/data/f" + std::to_string(i) + ".exe", "R", i), 1, "scan");
        history.flush();  // one transaction each
    }
    // The -wal file holds commits not yet checkpointed into the main file, so cutting it imitates
    // a write stopped partway.
    const fs::path wal = dir.path() / "history.db-wal";
    ASSERT_TRUE(fs::exists(wal));
    const auto walSize = fs::file_size(wal);
    // Cuts: the whole log, one byte short, half, 100 bytes and an empty log.
    for (const std::uintmax_t cut : {walSize, walSize - 1, walSize / 2, std::uintmax_t{100}, std::uintmax_t{0}}) {
        test::TempDir crash;
        // Each cut works on fresh copies, so every case starts from the same pair of files and the
        // open originals are left alone.
        fs::copy_file(file, crash.path() / "history.db");
        fs::copy_file(wal, crash.path() / "history.db-wal");
        fs::resize_file(crash.path() / "history.db-wal", cut);
        History reopened;
        // Open must succeed every time: a short log never makes the database count as damaged.
        EXPECT_EQ(reopened.open(test::TempDir::toUtf8(crash.path() / "history.db")), std::nullopt) << cut;
        const std::vector<std::string> keys = pendingKeys(reopened);
        EXPECT_LE(keys.size(), 40u);
        // Whatever survived is a prefix of what was written, in order.
        for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], "/data/f" + std::to_string(i) + ".exe||R");
        // Only the uncut log guarantees all 40; shorter cuts may lose trailing commits.
        if (cut == walSize) {
            EXPECT_EQ(keys.size(), 40u);
        }
    }
}

}  // namespace
}  // namespace quillvarden

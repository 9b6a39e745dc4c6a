// What became of each file the pipeline was given: looked at, left out and why, not
// readable, or failed; with the bytes read, and its records made once, complete.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/detection_engine.h"
#include "records/narrator.h"
#include "tests/support/engine_samples.h"
#include "tests/support/locked_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engines.h"

namespace quillvarden {
namespace {

using test::kEicar;

// Fixture whose engine is made with the judgedUnsigned settings, with a helper that writes a file
// and returns its path as UTF-8.
class FileOutcomeTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        return test::TempDir::toUtf8(dir.write(name, content));
    }

    test::TempDir dir;
    DetectionEngine engine{test::settingsIn(dir, test::judgedUnsigned)};
};

TEST_F(FileOutcomeTest, EachFileSaysWhatBecameOfIt) {
    engine.addTrustedDir(test::TempDir::toUtf8(dir.makeDir("trusted")));
    struct Case {
        const char* what;
        std::string path;
        ScanStatus status;
        SkipReason skipped;
        std::uint64_t bytesRead;
        std::size_t records;
    };
    // bytesRead is what was actually read: 14 for "nothing to see" and 68 for EICAR. Files that
    // were left out read 0 bytes. A .txt holding EICAR is still scanned because its bytes are
    // judged too. A missing file is Unreadable, not Skipped.
    const Case cases[] = {
        {"clean", write("clean.exe", "nothing to see"), ScanStatus::Scanned, SkipReason::None, 14, 0},
        {"detected", write("eicar.com", kEicar), ScanStatus::Scanned, SkipReason::None, 68, 2},
        {"empty: nothing to find", write("empty.exe", ""), ScanStatus::Scanned, SkipReason::None, 0, 0},
        {"not a kind that is scanned", write("notes.txt", "some text"), ScanStatus::Skipped, SkipReason::NotScannable, 0, 0},
        {"another name, but its bytes tell", write("eicar.txt", kEicar), ScanStatus::Scanned, SkipReason::None, 68, 2},
        {"trusted", write("trusted/eicar.com", kEicar), ScanStatus::Skipped, SkipReason::Trusted, 0, 0},
        {"a web view's data", write("app.EBWebView/x.js", kEicar), ScanStatus::Skipped, SkipReason::OwnFile, 0, 0},
        {"a folder with a program's name", test::TempDir::toUtf8(dir.makeDir("folder.exe")), ScanStatus::Skipped,
         SkipReason::NotAFile, 0, 0},
        {"gone before it was read", dir.str() + "/gone.exe", ScanStatus::Unreadable, SkipReason::None, 0, 0},
    };
    for (const Case& c : cases) {
        // scanGuarded returns an outcome for every input rather than letting a failure escape.
        const FileOutcome outcome = engine.scanGuarded(ContentSource::file(c.path));
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.skipped, c.skipped) << c.what;
        EXPECT_EQ(outcome.bytesRead, c.bytesRead) << c.what;
        EXPECT_EQ(outcome.records.size(), c.records) << c.what;
    }
}

TEST_F(FileOutcomeTest, AFileHeldByAnotherIsUnreadableNotClean) {
    const std::string path = write("held.exe", kEicar);
    test::LockedFile held(path);
    // Root can read the file anyway, and then there is nothing to test.
    if (!held.locked()) GTEST_SKIP() << "this user reads files whatever their mode (root)";
    const FileOutcome outcome = engine.scanGuarded(ContentSource::file(path));
    EXPECT_EQ(outcome.status, ScanStatus::Unreadable);
    EXPECT_TRUE(outcome.records.empty());

    // In a directory scan it is counted, and named to whoever listens.
    write("clean.exe", "nothing to see");
    std::vector<std::string> notRead;
    ScanProgress last;
    engine.scanDirectory(
        dir.str(), nullptr, [&](const ScanProgress& p) { last = p; },
        [&](const std::string& file, const FileOutcome& o) {
            if (o.status == ScanStatus::Unreadable) notRead.push_back(file);
        });
    EXPECT_EQ(notRead, std::vector<std::string>{path});
    EXPECT_EQ(last.unreadableFiles, 1);
    // The held file is counted as scanned as well as unreadable, so 2 covers both files in the
    // folder.
    EXPECT_EQ(last.scannedFiles, 2);
}

TEST_F(FileOutcomeTest, AMemberIsScannedAsPartOfItsFileOnDisk) {
    const std::vector<std::uint8_t> bytes(kEicar.begin(), kEicar.end());
    const std::string disk = dir.str() + "/archive.zip";
    MemberBytes member;
    member.memberPath = "inner/eicar.com";
    member.data = bytes.data();
    member.size = bytes.size();
    member.fullSize = bytes.size();
    // The digest is handed in with the member, and the test expects it to be copied into each
    // record unchanged.
    member.sha256 = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
    const FileOutcome outcome = engine.scan(ContentSource::ofMember(disk, member));
    EXPECT_EQ(outcome.status, ScanStatus::Scanned);
    ASSERT_EQ(outcome.records.size(), 2u);
    for (const ThreatInfo& record : outcome.records) {
        EXPECT_EQ(record.filePath, disk);
        EXPECT_EQ(record.fileName, "archive.zip");
        EXPECT_EQ(record.memberPath, "inner/eicar.com");
        // fileSize comes from the member's fullSize, not from the archive on disk.
        EXPECT_EQ(record.fileSize, 68u);
        EXPECT_EQ(record.sha256, member.sha256);
        EXPECT_EQ(record.signatureStatus, "unsigned");
    }
    // Judged by its own name or its first bytes, like a file; empty bytes have nothing to find.
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<std::uint8_t> elf = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    struct Case {
        const char* memberPath;
        const std::vector<std::uint8_t>* bytes;
        SkipReason skipped;
    };
    // A text member named .txt is left out. The same name with EICAR bytes, ELF header bytes under
    // a neutral name, and any .exe name are all scanned.
    const Case cases[] = {{"readme.txt", &text, SkipReason::NotScannable},
                          {"readme.txt", &bytes, SkipReason::None},
                          {"lib/data.bin", &elf, SkipReason::None},
                          {"run.exe", &text, SkipReason::None}};
    for (const Case& c : cases) {
        MemberBytes other;
        other.memberPath = c.memberPath;
        other.data = c.bytes->data();
        other.size = other.fullSize = c.bytes->size();
        EXPECT_EQ(engine.scan(ContentSource::ofMember(disk, other)).skipped, c.skipped) << c.memberPath;
    }
    MemberBytes empty;
    empty.memberPath = "x.exe";
    // A member with no bytes and no digest is Scanned with nothing to find, not Unreadable.
    EXPECT_EQ(engine.scan(ContentSource::ofMember(disk, empty)).status, ScanStatus::Scanned);
    // A member read when nothing more could be held still has its digest looked up.
    MemberBytes unheld = member;
    unheld.data = nullptr;
    unheld.size = 0;
    const FileOutcome byDigest = engine.scan(ContentSource::ofMember(disk, unheld));
    ASSERT_EQ(byDigest.records.size(), 1u);
    EXPECT_EQ(byDigest.records[0].type, ThreatType::HashMatch);
}

#ifndef _WIN32
// A link to nothing has no content: no file, not an unreadable one. A folder the user
// may not list is counted; a link to such a folder is not (what it names is reached by
// its own path, as the compatibility links of a Windows profile are).
TEST_F(FileOutcomeTest, LinksToNothingAndToClosedFoldersAreNotCountedAsUnread) {
    namespace fs = std::filesystem;
    fs::create_symlink(dir.path() / "nowhere.exe", dir.path() / "dangling.exe");
    const FileOutcome dangling = engine.scan(ContentSource::file(dir.str() + "/dangling.exe"));
    // A link to a missing file is NotAFile, not Unreadable.
    EXPECT_EQ(dangling.status, ScanStatus::Skipped);
    EXPECT_EQ(dangling.skipped, SkipReason::NotAFile);

    const fs::path closed = dir.makeDir("tree/closed");
    fs::create_directory_symlink(closed, dir.path() / "tree" / "link");
    fs::permissions(closed, fs::perms::none);
    std::error_code refused;
    // Probes whether this user can still list the closed folder. Root can, and the test is skipped
    // after cleanup.
    fs::directory_iterator(closed, refused);
    const bool listable = !refused;
    std::vector<std::string> notRead;
    ScanProgress last;
    engine.scanDirectory(
        test::TempDir::toUtf8(dir.path() / "tree"), nullptr, [&](const ScanProgress& p) { last = p; },
        [&](const std::string& path, const FileOutcome& o) {
            if (o.status == ScanStatus::Unreadable) notRead.push_back(path);
        });
    // Permissions are restored before the possible skip, so the temp folder can be deleted either
    // way.
    fs::permissions(closed, fs::perms::owner_all);
    if (listable) GTEST_SKIP() << "this user lists folders whatever their mode (root)";
    // Only the folder's own path is named. The link to it adds nothing.
    EXPECT_EQ(notRead, std::vector<std::string>{test::TempDir::toUtf8(closed)});
    EXPECT_EQ(last.unreadableFiles, 1);
}
#endif

// A scan that fails inside ends that file only, and says so.
class ThrowingNarrator : public INarrator {
public:
    // Both narration hooks throw, so any finding that reaches narration fails inside that file's
    // scan.
    void narrate(AttackChain&) override { throw std::runtime_error("story failed"); }
    bool narrateFinding(ThreatInfo&) override { throw std::runtime_error("story failed"); }
    std::string name() const override { return "throwing"; }
};

TEST_F(FileOutcomeTest, AFailureInsideOneFilesScanIsFailedNotClean) {
    ThrowingNarrator narrator;
    engine.setNarrator(&narrator);
    const std::string path = write("eicar.com", kEicar);
    const FileOutcome outcome = engine.scanGuarded(ContentSource::file(path));
    // EICAR gives findings, so narration is reached and throws. The guard turns the throw into
    // Failed with no records.
    EXPECT_EQ(outcome.status, ScanStatus::Failed);
    EXPECT_TRUE(outcome.records.empty());
    // The path-based guarded call also gives no records when the scan fails.
    EXPECT_TRUE(engine.scanFileGuarded(path).empty());

    ScanProgress last;
    engine.scanDirectory(dir.str(), nullptr, [&](const ScanProgress& p) { last = p; });
    // A failed file is counted in unreadableFiles, like a file that could not be read.
    EXPECT_EQ(last.unreadableFiles, 1) << "a file whose scan failed was not looked at";
}

}  // namespace
}  // namespace quillvarden

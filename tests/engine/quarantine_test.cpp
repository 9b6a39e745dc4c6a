/*
 * Tests moving files into a quarantine folder under a fresh temp dir. Names already taken there
 * are never reused or overwritten. Eight threads quarantining one path leave exactly one copy that
 * can be restored. Directories, missing files and read-only files are refused where the tests say
 * so. The fixture gives each test its own TempDir, with the quarantine folder below it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/quarantine.h"
#include "engine/quarantine_vault.h"
#include "platform/process_paths.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;

class QuarantineTest : public ::testing::Test {
protected:
    // Only a path: the folder itself is made by quarantineFileInto.
    std::string quarantineDir() const { return test::TempDir::toUtf8(dir.path() / "quarantine"); }
    std::string write(const std::string& name, const std::string& content) {
        return test::TempDir::toUtf8(dir.write(name, content));
    }

    test::TempDir dir;
};

// The first copy is a.exe.quarantine, later ones put a counter before the suffix, and a name
// already on disk is skipped: with .2 present, the third file goes to .3 and .2 stays untouched.
TEST_F(QuarantineTest, NamesCountUpAndNothingIsOverwritten) {
    const std::string path = write("dl/a.exe", "first");
    ASSERT_TRUE(quarantineFileInto(path, quarantineDir()));
    EXPECT_FALSE(fs::exists(dir.path() / "dl/a.exe"));
    EXPECT_EQ(test::readFile(dir.path() / "quarantine/a.exe.quarantine"), "first");

    write("dl/a.exe", "second");  // restored by hand, or a new one with the same name
    ASSERT_TRUE(quarantineFileInto(path, quarantineDir()));
    EXPECT_EQ(test::readFile(dir.path() / "quarantine/a.exe.1.quarantine"), "second");

    write("quarantine/a.exe.2.quarantine", "already there");
    write("dl/a.exe", "third");
    ASSERT_TRUE(quarantineFileInto(path, quarantineDir()));
    EXPECT_EQ(test::readFile(dir.path() / "quarantine/a.exe.2.quarantine"), "already there");
    EXPECT_EQ(test::readFile(dir.path() / "quarantine/a.exe.3.quarantine"), "third");
    EXPECT_EQ(test::readFile(dir.path() / "quarantine/a.exe.quarantine"), "first");
}

TEST_F(QuarantineTest, RacingQuarantinesOfOneFileKeepTheWinnersRecord) {
    // The losers once removed the record they shared with the winner, so the file
    // that was quarantined could no longer be restored.
    for (int round = 0; round < 20; ++round) {
        const std::string path = write("dl/race.exe", "race " + std::to_string(round));
        std::atomic<int> moved{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < 8; ++i) {
            // All eight threads race on the same path, and exactly one may report success.
            racers.emplace_back([&] { moved += quarantineFileInto(path, quarantineDir()) ? 1 : 0; });
        }
        for (std::thread& racer : racers) racer.join();
        ASSERT_EQ(moved.load(), 1);
        std::string restoredTo;
        // Round 0 takes the bare name. Each later round takes the counter equal to its round,
        // because the previous round's name is filled again below.
        const std::string name = round == 0 ? "race.exe.quarantine" : "race.exe." + std::to_string(round) + ".quarantine";
        // The restore must find the winner's record intact, and it reports the original path in
        // restoredTo.
        ASSERT_EQ(restoreFromQuarantine(quarantineDir(), name, restoredTo), QuarantineOutcome::Done) << round;
        EXPECT_EQ(restoredTo, path);
        EXPECT_EQ(test::readFile(path), "race " + std::to_string(round));
        fs::remove(path);
        // Refilling the name that the restore freed forces the next round's winner onto the next
        // counter.
        write("quarantine/" + name, "keeps the name taken");
    }
}

TEST_F(QuarantineTest, ForwardSlashPathsAndMissingFiles) {
    // A forward-slash path works on every platform.
    const std::string path = dir.str() + "/dl/b.dll";
    write("dl/b.dll", "b");
    ASSERT_TRUE(quarantineFileInto(path, quarantineDir()));
    EXPECT_TRUE(fs::exists(dir.path() / "quarantine/b.dll.quarantine"));

    fs::remove_all(dir.path() / "quarantine");
    EXPECT_FALSE(quarantineFileInto(dir.str() + "/dl/missing.exe", quarantineDir()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "quarantine")) << "the folder is made even so";
}

TEST_F(QuarantineTest, DirectoriesAreNotQuarantined) {
    dir.write("dl/folder.exe/inside.txt", "x");
    // A directory is refused even when its name ends in .exe, and its contents are left in place.
    EXPECT_FALSE(quarantineFileInto(test::TempDir::toUtf8(dir.path() / "dl" / "folder.exe"), quarantineDir()));
    EXPECT_TRUE(fs::exists(dir.path() / "dl/folder.exe/inside.txt"));
}

TEST_F(QuarantineTest, QuarantinedFileCannotBeRun) {
    const std::string path = write("dl/run.sh", "#!/bin/sh\n");
    // The exec bits added here must all be gone from the quarantined copy, for owner, group and
    // others.
    fs::permissions(dir.path() / "dl/run.sh", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
    ASSERT_TRUE(quarantineFileInto(path, quarantineDir()));
    const auto perms = fs::status(dir.path() / "quarantine/run.sh.quarantine").permissions();
    EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
}

TEST_F(QuarantineTest, DeleteRefusesReadOnlyAndMissingFiles) {
    const std::string path = write("dl/c.exe", "c");
    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(fs::exists(dir.path() / "dl/c.exe"));
    // The second delete fails because the file is already gone.
    EXPECT_FALSE(deleteFile(path));

    const std::string locked = write("dl/ro.exe", "r");
    // With every write bit cleared, deleteFile must refuse and leave the file in place.
    fs::permissions(dir.path() / "dl/ro.exe", fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write));
    EXPECT_FALSE(deleteFile(locked));
    EXPECT_TRUE(fs::exists(dir.path() / "dl/ro.exe"));
    EXPECT_FALSE(deleteFile(dir.str() + "/dl")) << "directories are not deleted";
}

TEST(QuarantineDirectory, BesideTheExecutable) {
    // The expected path is the executable's directory joined with "quarantine" by the platform
    // separator.
    EXPECT_EQ(quarantineDirectory(), platform::executableDirectory() + platform::kPathSeparator + "quarantine");
}

}  // namespace
}  // namespace quillvarden

// Quarantine when the disk fails it: a full vault, a vault on another file system, and
// the process killed in the middle of the copy. The file is always either where it was
// or complete in quarantine. On Linux the other file system is a tmpfs mounted for the
// test (needs root); under Wine, drives the test run maps to other file systems: Y: a
// large one, X: a nearly full one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/quarantine.h"
#include "engine/quarantine_vault.h"
#include "platform/file_io.h"
#include "tests/support/child_process.h"
#include "tests/support/other_file_system.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace quillvarden {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string content(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return text;
}

bool holdsAPartialCopy(const fs::path& vault) {
    const std::vector<std::string> names = namesIn(vault);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.find(".partial") != std::string::npos; });
}

TEST(QuarantineFaults, AFullVaultLeavesTheFileWhereItWasAndNothingBehind) {
    test::TempDir dir;
    test::OtherFileSystem vault(dir, test::OtherFileSystem::Room::Small);
    if (!vault.whyNot().empty()) GTEST_SKIP() << vault.whyNot();
    const std::string big = content(1024 * 1024);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/big.exe", big));

    EXPECT_FALSE(quarantineFileInto(path, vault.str()));
    EXPECT_EQ(test::readFile(path), big);
    EXPECT_TRUE(namesIn(vault.path()).empty()) << namesIn(vault.path()).size();

    // A file that fits still goes, across the file systems, and its record with it.
    const std::string small = test::TempDir::toUtf8(dir.write("dl/small.exe", "small"));
    ASSERT_TRUE(quarantineFileInto(small, vault.str()));
    EXPECT_FALSE(fs::exists(small));
    EXPECT_EQ(test::readFile(vault.path() / "small.exe.quarantine"), "small");
    ASSERT_TRUE(readQuarantineRecord(quarantineRecordPath(vault.str(), "small.exe.quarantine")));

    // Deleting needs no space.
    EXPECT_TRUE(deleteFile(path));
}

TEST(QuarantineFaults, AMoveKilledInTheMiddleOfItsCopyLosesNothing) {
    test::TempDir dir;
    test::OtherFileSystem vault(dir, test::OtherFileSystem::Room::Large);
    if (!vault.whyNot().empty()) GTEST_SKIP() << vault.whyNot();
    const std::string original = content(128 * 1024 * 1024);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/large.exe", original));
    const std::string target = test::TempDir::toUtf8(vault.path() / "large.exe.quarantine");

    int killedMidCopy = 0;
    for (int attempt = 0; attempt < 5 && killedMidCopy == 0; ++attempt) {
        test::ChildProcess mover(test::moveFileProgram(), {path, target});
        ASSERT_TRUE(mover.started());
        // Kill it as soon as its copy shows in the vault.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline && !mover.waitForExit(std::chrono::milliseconds(0))) {
            seen = holdsAPartialCopy(vault.path());
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const bool endedByItself = mover.waitForExit(std::chrono::milliseconds(0)).has_value();
        mover.kill();
        if (seen && !endedByItself) ++killedMidCopy;

        // Whatever the moment: the original is whole where it was, or the copy is
        // whole under its name and the original gone; never a cut copy under the name.
        if (fs::exists(target) && !fs::exists(path)) {
            ASSERT_EQ(test::readFile(target), original);
            ASSERT_TRUE(platform::moveFileNoReplace(target, path));  // done too soon: again
            continue;
        }
        ASSERT_EQ(test::readFile(path), original);
        ASSERT_FALSE(fs::exists(target)) << "a partial copy carries the quarantine name";
        removeUnfinishedQuarantineFiles(vault.str());
        EXPECT_TRUE(namesIn(vault.path()).empty());
    }
    EXPECT_GT(killedMidCopy, 0) << "the copy was never caught in the middle";
}

TEST(QuarantineFaults, StartUpRemovesOnlyUnfinishedLeftovers) {
    test::TempDir dir;
    dir.write("vault/a.exe.quarantine.123.partial", "cut");
    dir.write("vault/a.exe.quarantine.record.tmp-99", "{\"orig");
    dir.write("vault/b.exe.quarantine", "kept");
    dir.write("vault/b.exe.quarantine.record", "{}");
    dir.write("vault/notes.partial.quarantine", "kept too");
    EXPECT_EQ(removeUnfinishedQuarantineFiles(test::TempDir::toUtf8(dir.path() / "vault")), 2u);
    EXPECT_EQ(namesIn(dir.path() / "vault"),
              (std::vector<std::string>{"b.exe.quarantine", "b.exe.quarantine.record", "notes.partial.quarantine"}));
}

#ifdef _WIN32
// A read-only file goes to another volume whole, with its record, and comes back.
TEST(QuarantineFaults, AVaultOnAnotherVolumeGetsAWholeCopyAndTheRecord) {
    test::TempDir dir;
    test::OtherFileSystem vault(dir, test::OtherFileSystem::Room::Large);
    if (!vault.whyNot().empty()) GTEST_SKIP() << vault.whyNot();
    const std::string body = content(3 * 1024 * 1024);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/big.exe", body));
    SetFileAttributesW(fs::path(path).c_str(), FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(quarantineFileInto(path, vault.str()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::readFile(vault.path() / "big.exe.quarantine"), body);
    EXPECT_FALSE(holdsAPartialCopy(vault.path()));
    std::string restoredTo;
    ASSERT_EQ(restoreFromQuarantine(vault.str(), "big.exe.quarantine", restoredTo), QuarantineOutcome::Done);
    EXPECT_EQ(test::readFile(path), body);
    SetFileAttributesW(fs::path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

}  // namespace
}  // namespace quillvarden

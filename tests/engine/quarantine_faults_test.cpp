// Quarantine when the disk fails it: a full vault, a vault on another file system, and
// the process killed in the middle of the copy. The file is always either where it was
// or complete in quarantine. On Linux with mounts and fork; under Wine with a second
// volume.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/quarantine.h"
#include "engine/quarantine_vault.h"
#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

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

// A small tmpfs of its own, so that the vault is both full and on another file system.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

std::string content(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return text;
}

TEST(QuarantineFaults, AFullVaultLeavesTheFileWhereItWasAndNothingBehind) {
    test::TempDir dir;
    SmallDisk disk(dir.path() / "vault", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string vault = test::TempDir::toUtf8(dir.path() / "vault");
    const std::string big = content(1024 * 1024);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/big.exe", big));

    EXPECT_FALSE(quarantineFileInto(path, vault));
    EXPECT_EQ(test::readFile(path), big);
    EXPECT_TRUE(namesIn(vault).empty()) << namesIn(vault).size();

    // A file that fits still goes, across the file systems, and its record with it.
    const std::string small = test::TempDir::toUtf8(dir.write("dl/small.exe", "small"));
    ASSERT_TRUE(quarantineFileInto(small, vault));
    EXPECT_FALSE(fs::exists(small));
    EXPECT_EQ(test::readFile(fs::path(vault) / "small.exe.quarantine"), "small");
    ASSERT_TRUE(readQuarantineRecord(quarantineRecordPath(vault, "small.exe.quarantine")));

    // Deleting needs no space.
    EXPECT_TRUE(deleteFile(path));
}

TEST(QuarantineFaults, AMoveKilledInTheMiddleOfItsCopyLosesNothing) {
    test::TempDir dir;
    SmallDisk disk(dir.path() / "vault", "512m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string vault = test::TempDir::toUtf8(dir.path() / "vault");
    const std::string original = content(128 * 1024 * 1024);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/large.exe", original));
    const std::string target = vault + "/large.exe.quarantine";

    int killedMidCopy = 0;
    for (int attempt = 0; attempt < 5 && killedMidCopy == 0; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(platform::moveFileNoReplace(path, target) ? 0 : 1);
        // Kill it as soon as its copy shows in the vault.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : namesIn(vault)) seen = seen || name.find(".partial") != std::string::npos;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && seen) ++killedMidCopy;

        // Whatever the moment: the original is whole where it was, or the copy is
        // whole under its name and the original gone; never a cut copy under the name.
        if (fs::exists(target) && !fs::exists(path)) {
            ASSERT_EQ(test::readFile(target), original);
            ASSERT_TRUE(platform::moveFileNoReplace(target, path));  // done too soon: again
            continue;
        }
        ASSERT_EQ(test::readFile(path), original);
        ASSERT_FALSE(fs::exists(target)) << "a partial copy carries the quarantine name";
        removeUnfinishedQuarantineFiles(vault);
        EXPECT_TRUE(namesIn(vault).empty());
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

}  // namespace
}  // namespace quillvarden
#else
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "engine/quarantine.h"
#include "engine/quarantine_vault.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

namespace fs = std::filesystem;

// The Wine test run maps drive Y: to a folder on another file system (a tmpfs), so a
// move there is a copy between volumes, as to a second disk on Windows.
TEST(QuarantineFaults, AVaultOnAnotherVolumeGetsAWholeCopyAndTheRecord) {
    if (GetDriveTypeW(L"Y:\\") == DRIVE_NO_ROOT_DIR) GTEST_SKIP() << "no second volume at Y:";
    test::TempDir dir;
    const std::string vault = "Y:\\qv-vault-" + std::to_string(GetCurrentProcessId());
    std::string body(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    const std::string path = test::TempDir::toUtf8(dir.write("dl/big.exe", body));
    SetFileAttributesW(fs::path(path).c_str(), FILE_ATTRIBUTE_READONLY);

    ASSERT_TRUE(quarantineFileInto(path, vault));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::readFile(fs::path(vault) / "big.exe.quarantine"), body);
    for (const auto& entry : fs::directory_iterator(vault)) {
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path().string();
    }
    std::string restoredTo;
    ASSERT_EQ(restoreFromQuarantine(vault, "big.exe.quarantine", restoredTo), QuarantineOutcome::Done);
    EXPECT_EQ(test::readFile(path), body);
    SetFileAttributesW(fs::path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    fs::remove_all(vault, ignored);
}

}  // namespace
}  // namespace quillvarden
#endif

/*
 * Checks the folders the platform layer offers for quick and full scans. Every quick-scan folder
 * must exist and appear once, and the full-scan roots must be a non-empty list of existing
 * directories. On non-Windows systems the quick list must follow the XDG user-dirs file under a
 * redirected HOME and skip folders that do not exist. A full scan must exclude kernel virtual file
 * systems both by path and by mount type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file_attributes.h"
#include "platform/scan_locations.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillvarden {
namespace {

TEST(ScanLocations, EveryQuickFolderExistsOnceAndEveryFullRootIsThere) {
    const auto folders = platform::quickScanFolders();
    for (const std::string& folder : folders) {
        EXPECT_TRUE(platform::isDirectory(folder)) << folder;
        EXPECT_EQ(std::count(folders.begin(), folders.end(), folder), 1) << folder;
    }
    const auto roots = platform::fullScanRoots();
    // An empty list would let the loop below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(roots.empty());
    for (const std::string& root : roots) EXPECT_TRUE(platform::isDirectory(root)) << root;
}

#ifndef _WIN32
// The user's own names for the folders count (a Chinese desktop calls them 下载 and
// 桌面); folders that do not exist are left out.
TEST(ScanLocations, QuickFoldersFollowTheUsersFolderNames) {
    test::TempDir home;
    home.write(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                         "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    home.makeDir("下载");
    home.makeDir(".local/bin");
    home.makeDir(".config/autostart");
    // HOME and XDG_CONFIG_HOME point at the temporary home for the rest of the test, so
    // quickScanFolders reads the user-dirs file written above instead of the real user's.
    test::ScopedEnv homeVariable("HOME", home.str());
    test::ScopedEnv config("XDG_CONFIG_HOME", home.str() + "/.config");
    const auto folders = platform::quickScanFolders();
    const auto has = [&](const std::string& path) { return std::find(folders.begin(), folders.end(), path) != folders.end(); };
    EXPECT_TRUE(has(home.str() + "/下载"));
    EXPECT_FALSE(has(home.str() + "/桌面")) << "it does not exist";
    // The English default name must not appear once the user-dirs file gives the download folder
    // another name.
    EXPECT_FALSE(has(home.str() + "/Downloads"));
    EXPECT_TRUE(has(home.str() + "/.local/bin"));
    EXPECT_TRUE(has(home.str() + "/.config/autostart"));
    // Passes when /tmp is listed or when TMPDIR is set at all, because the temporary folder
    // depends on the environment.
    EXPECT_TRUE(has("/tmp") || std::getenv("TMPDIR"));
}

TEST(ScanLocations, AFullScanLeavesTheVirtualFileSystemsAlone) {
    const auto excluded = platform::fullScanExclusions();
    for (const char* path : {"/proc", "/sys", "/dev", "/run"}) {
        EXPECT_NE(std::find(excluded.begin(), excluded.end(), path), excluded.end()) << path;
    }
    for (const char* type : {"proc", "sysfs", "cgroup2", "devpts", "tracefs"}) EXPECT_TRUE(platform::isVirtualFileSystemType(type));
    // tmpfs and overlay must be treated like disk file systems and scanned, not skipped as
    // virtual.
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "vfat", "ntfs3"}) {
        EXPECT_FALSE(platform::isVirtualFileSystemType(type)) << type << " holds the user's files";
    }
}
#endif

}  // namespace
}  // namespace quillvarden

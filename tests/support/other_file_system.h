// A folder on another file system than the test's temporary folder: a move into it
// is a copy, and a small one fills up. On Linux a tmpfs mounted for the test (needs
// root); under Wine, drives the test run maps to other file systems: Y: a large one,
// X: a nearly full one.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#endif

namespace quillvarden::test {

// A small one holds 256 KiB.
class OtherFileSystem {
public:
    enum class Room { Small, Large };

    OtherFileSystem(const TempDir& dir, Room room) {
#ifdef _WIN32
        (void)dir;
        const wchar_t* drive = room == Room::Small ? L"X:\\" : L"Y:\\";
        if (GetDriveTypeW(drive) == DRIVE_NO_ROOT_DIR) {
            whyNot_ = "the test run maps no such drive";
            return;
        }
        path_ = std::filesystem::path(drive) / ("qv-elsewhere-" + std::to_string(GetCurrentProcessId()));
        std::error_code error;
        std::filesystem::create_directories(path_, error);
        if (error) whyNot_ = "cannot make the folder: " + error.message();
#else
        path_ = dir.path() / "elsewhere";
        std::filesystem::create_directories(path_);
        const std::string options = room == Room::Small ? "size=256k" : "size=512m";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) whyNot_ = "mounting a tmpfs needs root";
#endif
    }

    ~OtherFileSystem() {
#ifdef _WIN32
        std::error_code ignored;
        if (whyNot_.empty()) std::filesystem::remove_all(path_, ignored);
#else
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
    }

    // Empty when the folder is there.
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return TempDir::toUtf8(path_); }

private:
    std::filesystem::path path_;
    std::string whyNot_;
#ifndef _WIN32
    bool mounted_ = false;
#endif
};

}  // namespace quillvarden::test

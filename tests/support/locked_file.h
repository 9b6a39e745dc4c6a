// Makes a file unreadable to this process while the object lives: on Windows it is
// held open without sharing, as a program locking it would; elsewhere its mode is set
// to 000, which root passes over (locked() then says false).
#pragma once

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillvarden::test {

class LockedFile {
public:
    explicit LockedFile(std::filesystem::path path) : path_(std::move(path)) {
#ifdef _WIN32
        handle_ = CreateFileW(path_.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        locked_ = handle_ != INVALID_HANDLE_VALUE;
#else
        std::filesystem::permissions(path_, std::filesystem::perms::none);
        locked_ = !std::ifstream(path_).is_open();
#endif
    }
    ~LockedFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ignored);
#endif
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool locked() const { return locked_; }

private:
    std::filesystem::path path_;
    bool locked_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace quillvarden::test

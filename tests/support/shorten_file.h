// Shortens a file the way another program would while this one has it mapped. Windows
// refuses that for its own disks (false); under Wine the test asks the Linux kernel
// directly, as a Linux process beside the program would, so the fault path is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "tests/support/under_wine.h"

namespace quillvarden::test {

inline bool shortenBehindTheProgram(const std::filesystem::path& path, std::uintmax_t size) {
#ifdef _WIN32
    if (!underWine()) {
        std::error_code refused;
        std::filesystem::resize_file(path, size, refused);
        return !refused;
    }
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    char* name = unixName(path.wstring().c_str());
    if (name == nullptr) return false;
    long result = 0;
    // truncate(2) on x86-64 Linux: the thread under Wine is a Linux thread.
    asm volatile("syscall" : "=a"(result) : "a"(76L), "D"(name), "S"(size) : "rcx", "r11", "memory");
    HeapFree(GetProcessHeap(), 0, name);
    return result == 0;
#else
    std::error_code failed;
    std::filesystem::resize_file(path, size, failed);
    return !failed;
#endif
}

}  // namespace quillvarden::test

#include "platform/append_file.h"

#include <windows.h>

#include "platform/win32/wide_path.h"

namespace quillvarden::platform {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool moveTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

bool AppendFile::open(const std::string& path) {
    close();
    // Shared for reading, writing and deleting: a shipper may follow the file and
    // rotation renames it while it is open here.
    HANDLE file = CreateFileW(win32::widePath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool AppendFile::append(std::string_view record) {
    if (!isOpen()) return false;
    HANDLE file = handleOf(handle_);
    // Where the file ends now: another writer (a second copy of the program for a
    // moment) or a user who emptied it may have moved the end.
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(file, &end)) return false;
    const auto start = static_cast<std::uint64_t>(end.QuadPart);
    const char* data = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const DWORD piece = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        // An offset of all ones writes at the end of the file, wherever it is by then.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, &atEnd) || written == 0) {
            // Half a record would spoil the next one too: cut back to where it began.
            if (left != record.size() && !(moveTo(file, start) && SetEndOfFile(file))) close();
            return false;
        }
        data += written;
        left -= written;
    }
    size_ = start + record.size();
    return true;
}

void AppendFile::close() {
    if (!isOpen()) return;
    CloseHandle(handleOf(handle_));
    handle_ = kClosed;
    size_ = 0;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExW(win32::widePath(from).c_str(), win32::widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace quillvarden::platform

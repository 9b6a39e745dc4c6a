/*
 * Implements the platform file interface with Win32 calls and turns each UTF-8 path into its
 * long-path-capable wide form. FileReader keeps an open disk-file handle as an integer, refuses
 * directories, pipes and devices, and reads at most 1 GiB per call. The free functions create,
 * remove and move files. A move falls back to copy-flush-rename-delete when the target is on
 * another volume. replaceFileContent writes the new content in full under a random temporary name,
 * then renames it over the target, with owner-only access if asked.
 */
#include "platform/file_io.h"

#include <windows.h>

#include <cstdint>
#include <random>

#include "platform/win32/file_identity_win.h"
#include "platform/win32/owner_only_security.h"
#include "platform/win32/wide_path.h"
#include "platform/win32/wide_string.h"

namespace quillvarden::platform {
namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// WriteFile may write fewer bytes than asked, so the loop repeats until nothing is left. A
// zero-byte write counts as failure, so the loop cannot spin forever. Empty content writes nothing
// and returns true.
bool writeAll(HANDLE file, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

FileReader::~FileReader() {
    if (isOpen()) CloseHandle(asHandle(handle_));
}

// The old handle is closed and both flags are cleared first, so a failed open always leaves the
// reader closed. Read, write and delete sharing lets a file be scanned while other programs hold
// it open or delete it.
bool FileReader::open(const std::string& path) {
    if (isOpen()) CloseHandle(asHandle(handle_));
    handle_ = kClosed;
    refusedNonRegular_ = false;
    readFailed_ = false;
    if (path.empty()) return false;
    HANDLE file = CreateFileW(win32::widePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A directory cannot be opened for reading as a file; it is not unreadable.
        const DWORD attributes = GetFileAttributesW(win32::widePath(path).c_str());
        // This is true only for an existing directory. A missing or inaccessible path leaves it
        // false.
        refusedNonRegular_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        return false;
    }
    // Only disk files: a pipe or a device could block or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        refusedNonRegular_ = true;
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

std::size_t FileReader::read(void* buffer, std::size_t size) {
    if (!isOpen() || size == 0) return 0;
    // ReadFile takes a DWORD count, so a single call returns at most 1 GiB. Callers loop for more.
    // A return of zero with readFailed_ unset means end of file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(asHandle(handle_), buffer, want, &got, nullptr)) {
        readFailed_ = true;
        return 0;
    }
    return got;
}

bool FileReader::seek(std::uint64_t offset) {
    // SetFilePointerEx takes a signed 64-bit offset, so larger values are refused instead of
    // wrapping to negative.
    if (!isOpen() || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(asHandle(handle_), to, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::uint64_t> FileReader::size() const {
    LARGE_INTEGER size;
    if (!isOpen() || !GetFileSizeEx(asHandle(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileIdentity> FileReader::identity() const {
    if (!isOpen()) return std::nullopt;
    return identityOfHandle(asHandle(handle_));
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(win32::widePath(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // The size arrives as two 32-bit halves. For example, high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool createDirectory(const std::string& path) {
    return !path.empty() && CreateDirectoryW(win32::widePath(path).c_str(), nullptr) != 0;
}

namespace {

// The copy to another volume: made and flushed under a temporary name, then renamed
// (never over anything), then the original deleted.
bool moveAcrossVolumes(const std::wstring& from, const std::wstring& to, const std::wstring& partial) {
    // The original attributes are saved so the target can be given them at the end, and so a
    // read-only original can be made deletable.
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // COPY_FILE_FAIL_IF_EXISTS never overwrites an existing file at the partial name. Whatever a
    // failed copy leaves behind is deleted.
    if (!CopyFileExW(from.c_str(), partial.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        DeleteFileW(partial.c_str());
        return false;
    }
    // Writable until it is done, so that a leftover can always be removed.
    SetFileAttributesW(partial.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE copy = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The copy is flushed before the rename so its data is on disk before the final name appears.
    bool ok = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy);
    if (copy != INVALID_HANDLE_VALUE) ok = CloseHandle(copy) && ok;
    // Without MOVEFILE_REPLACE_EXISTING the rename fails if the target exists, so nothing already
    // there is overwritten.
    ok = ok && MoveFileExW(partial.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileW(partial.c_str());
        return false;
    }
    // The read-only bit is cleared because DeleteFileW refuses read-only files.
    SetFileAttributesW(from.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(from.c_str())) {
        SetFileAttributesW(from.c_str(), attributes);
        DeleteFileW(to.c_str());  // the original could not go: do not leave two copies
        return false;
    }
    // The saved attributes, read-only included, are applied only now, once the partial copy no
    // longer needs to be writable.
    SetFileAttributesW(to.c_str(), attributes);
    return true;
}

}  // namespace

bool moveFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    const std::wstring wideFrom = win32::widePath(from);
    const std::wstring wideTo = win32::widePath(to);
    // No flags: an existing target is never replaced, and another volume fails.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0)) return true;
    // Only the different-volume error leads to copying. Every other failure, such as an existing
    // target, returns false at once.
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
    std::random_device random;
    // The random number makes a clash unlikely between two partial copies aimed at the same
    // target.
    const std::string partial = to + "." + std::to_string(random()) + std::string(kPartialCopySuffix);
    return moveAcrossVolumes(wideFrom, wideTo, win32::widePath(partial));
}

bool removeFile(const std::string& path) {
    return !path.empty() && DeleteFileW(win32::widePath(path).c_str()) != 0;
}

bool replaceFileContent(const std::string& path, std::string_view content, FileAccess access) {
    std::random_device random;
    const std::wstring target = win32::widePath(path);
    // The temporary sits beside the target so the final rename stays on one volume.
    const std::wstring temporary = win32::widePath(path + ".tmp-" + std::to_string(random()));
    win32::OwnerOnlySecurity ownerOnly;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (access == FileAccess::OwnerOnly) {
        security = ownerOnly.attributes();
        if (!security) return false;  // never write a private file with inherited access
    }
    // CREATE_NEW fails instead of reusing a file that already has this random name.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(file, content) && FlushFileBuffers(file);
    // The handle is closed whether or not the write and flush succeeded, and before the rename.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    // After any failure the temporary is removed and the target is left untouched.
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

}  // namespace quillvarden::platform

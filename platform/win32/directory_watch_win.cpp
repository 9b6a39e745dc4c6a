/*
 * Watches a directory tree on Windows with one overlapped ReadDirectoryChangesW at a time, and
 * turns its records into added, modified and new-name changes. open must succeed before arm or
 * wait. arm starts a read ahead of time; wait starts one if none is pending, blocks until it
 * completes or interrupt sets the stop event, then parses the buffer. The system writes into the
 * buffer and the overlapped block while a read is pending, so every path that abandons a read
 * cancels it and waits for it to end before that memory is reused or freed.
 */
#include "platform/directory_watch.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_path.h"
#include "platform/win32/wide_string.h"

namespace quillvarden::platform {

namespace {
// The size in bytes passed to each read; the buffer holds this many bytes as DWORDs.
constexpr DWORD kBufferBytes = 65536;
// FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION
constexpr DWORD kFilter = 0x51;
}  // namespace

struct DirectoryWatch::State {
    HANDLE directory = INVALID_HANDLE_VALUE;
    // Manual-reset and never reset here, so once interrupt sets it, every later wait returns
    // Interrupted at once.
    HANDLE stopEvent = nullptr;
    HANDLE readEvent = nullptr;
    OVERLAPPED overlapped{};
    // True while the system may still write into buffer and overlapped.
    bool readPending = false;
    std::vector<DWORD> buffer;  // DWORD-aligned, as the records require

    bool issueRead() {
        // The overlapped block is cleared and the event reset before each read, so a stale signal
        // from the previous read is not taken as completion.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = readEvent;
        ResetEvent(readEvent);
        // TRUE watches the whole subtree. An immediate success and ERROR_IO_PENDING both leave a
        // read in flight, and its completion signals readEvent.
        readPending = ReadDirectoryChangesW(directory, buffer.data(), kBufferBytes, TRUE, kFilter, nullptr,
                                            &overlapped, nullptr) ||
                      GetLastError() == ERROR_IO_PENDING;
        return readPending;
    }

    ~State() {
        if (directory != INVALID_HANDLE_VALUE) {
            if (readPending) {
                CancelIoEx(directory, &overlapped);
                DWORD ignored = 0;
                // Waits for the cancelled read to end, so the system is no longer writing into
                // buffer when it is freed.
                GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
            }
            CloseHandle(directory);
        }
        if (stopEvent) CloseHandle(stopEvent);
        if (readEvent) CloseHandle(readEvent);
    }
};

DirectoryWatch::DirectoryWatch() : state_(std::make_unique<State>()) {
    state_->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::open(const std::string& path) {
    // A second open on the same watch is refused, and so is an open after the stop event could not
    // be made.
    if (state_->directory != INVALID_HANDLE_VALUE || !state_->stopEvent) return false;
    state_->directory = CreateFileW(win32::widePath(path).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (state_->directory == INVALID_HANDLE_VALUE) return false;
    state_->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Sized before any read is issued, since issueRead hands the system kBufferBytes of it.
    state_->buffer.assign(kBufferBytes / sizeof(DWORD), 0);
    return state_->readEvent != nullptr;
}

bool DirectoryWatch::arm() {
    if (state_->directory == INVALID_HANDLE_VALUE) return false;
    // A pending read is kept, not issued again.
    return state_->readPending || state_->issueRead();
}

DirectoryWatch::Wait DirectoryWatch::wait(std::vector<DirectoryChange>& changes) {
    changes.clear();
    if (state_->directory == INVALID_HANDLE_VALUE) return Wait::Failed;
    // Checked before a read is issued, so an interrupt that came between waits returns at once
    // without starting I/O.
    if (WaitForSingleObject(state_->stopEvent, 0) == WAIT_OBJECT_0) return Wait::Interrupted;

    if (!state_->readPending && !state_->issueRead()) return Wait::Failed;
    const HANDLE handles[2] = {state_->readEvent, state_->stopEvent};
    // readEvent comes first, so when both handles are signalled the completed read is reported.
    const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    DWORD bytes = 0;
    // An interrupt or a failed wait abandons the read: it is cancelled and waited for before wait
    // returns.
    if (which != WAIT_OBJECT_0) {
        CancelIoEx(state_->directory, &state_->overlapped);
        GetOverlappedResult(state_->directory, &state_->overlapped, &bytes, TRUE);  // the buffer is ours again
        state_->readPending = false;
        return which == WAIT_OBJECT_0 + 1 ? Wait::Interrupted : Wait::Failed;
    }
    state_->readPending = false;
    if (!GetOverlappedResult(state_->directory, &state_->overlapped, &bytes, FALSE) || bytes == 0) {
        return Wait::Changes;  // the system's buffer overflowed: those changes are lost
    }

    const auto* base = reinterpret_cast<const unsigned char*>(state_->buffer.data());
    std::size_t offset = 0;
    for (;;) {
        // Each record, and then its name, is checked to lie within the bytes the read reported, so
        // a short tail ends the walk rather than being read past.
        if (offset + sizeof(FILE_NOTIFY_INFORMATION) > bytes) break;
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        // FileNameLength counts bytes and the name has no terminator: 10 bytes give 5 WCHARs.
        const std::size_t nameUnits = record->FileNameLength / sizeof(WCHAR);
        if (offset + offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameUnits * sizeof(WCHAR) > bytes) break;
        DirectoryChange change;
        bool wanted = true;
        switch (record->Action) {
            case FILE_ACTION_ADDED: change.kind = DirectoryChangeKind::Added; break;
            case FILE_ACTION_MODIFIED: change.kind = DirectoryChangeKind::Modified; break;
            case FILE_ACTION_RENAMED_NEW_NAME: change.kind = DirectoryChangeKind::NewName; break;
            default: wanted = false;  // removals and old names
        }
        if (wanted) {
            change.name = win32::narrow(std::wstring_view(record->FileName, nameUnits));
            changes.push_back(std::move(change));
        }
        // NextEntryOffset is relative to the current record, and 0 marks the last one.
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
    }
    return Wait::Changes;
}

void DirectoryWatch::interrupt() {
    if (state_->stopEvent) SetEvent(state_->stopEvent);
}

}  // namespace quillvarden::platform

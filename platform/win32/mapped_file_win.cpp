#include "platform/mapped_file.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/file_io.h"

namespace quillvarden::platform {
namespace {

// A view the fault guard watches. The system refuses to shorten a file of its own
// disks while a view of it exists, but a file on a share or a removable disk can
// vanish under the view, and under Wine a Linux process can truncate it: the pages
// past its end then fault.
enum ViewState : int { kMapped, kReplacing, kCut, kLost };
struct GuardSlot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<int> state{kMapped};
};
// One view per scanning thread at a time, a few nested; plain static storage, as the
// fault handler runs on any thread and must not allocate.
constexpr int kGuardSlots = 64;
GuardSlot gGuards[kGuardSlots];

// A read fault inside a guarded view: the view is replaced by zero pages at the same
// address, the slot is marked, and the read goes on. Any other fault is left alone (a
// view is read-only: a write into it is a fault of the program's own).
LONG CALLBACK onViewFault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR && record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (record->NumberParameters < 2 || record->ExceptionInformation[0] != 0) return EXCEPTION_CONTINUE_SEARCH;
    const auto at = static_cast<std::uintptr_t>(record->ExceptionInformation[1]);
    for (GuardSlot& slot : gGuards) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_relaxed)) continue;
        int state = kMapped;
        if (slot.state.compare_exchange_strong(state, kReplacing, std::memory_order_acq_rel)) {
            auto* address = reinterpret_cast<void*>(begin);
            const SIZE_T size = slot.end.load(std::memory_order_relaxed) - begin;
            // Between these two calls another thread could take the place; then the
            // process ends as it would have without the guard.
            if (!UnmapViewOfFile(address) ||
                VirtualAlloc(address, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != address) {
                slot.state.store(kLost, std::memory_order_release);
                return EXCEPTION_CONTINUE_SEARCH;
            }
            slot.state.store(kCut, std::memory_order_release);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        // Another thread faulted on the same view first: once it is zeros, read again.
        while (slot.state.load(std::memory_order_acquire) == kReplacing) SwitchToThread();
        return slot.state.load(std::memory_order_acquire) == kCut ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void installFaultGuard() {
    static std::once_flag once;
    std::call_once(once, [] { AddVectoredExceptionHandler(1, onViewFault); });
}

int takeSlot() {
    for (int i = 0; i < kGuardSlots; ++i) {
        bool expected = false;
        if (gGuards[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return i;
    }
    return -1;
}

}  // namespace

bool MappedFile::map(const FileReader& file, std::uint64_t length) {
    reset();
    if (!file.isOpen() || length == 0 || length > SIZE_MAX) return false;
    HANDLE section = CreateFileMappingW(reinterpret_cast<HANDLE>(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return false;
    const int slot = takeSlot();
    if (slot < 0) {
        CloseHandle(section);
        return false;
    }
    installFaultGuard();
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    // The view keeps the section alive.
    CloseHandle(section);
    if (view == nullptr) {
        gGuards[slot].taken.store(false, std::memory_order_release);
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(length);
    guard_ = slot;
    gGuards[slot].state.store(kMapped, std::memory_order_relaxed);
    gGuards[slot].end.store(reinterpret_cast<std::uintptr_t>(data_) + size_, std::memory_order_relaxed);
    gGuards[slot].begin.store(reinterpret_cast<std::uintptr_t>(data_), std::memory_order_release);
    return true;
}

void MappedFile::reset() {
    if (data_ == nullptr) return;
    GuardSlot& slot = gGuards[guard_];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_relaxed);
    auto* address = const_cast<std::uint8_t*>(data_);
    if (slot.state.load(std::memory_order_acquire) == kCut) {
        VirtualFree(address, 0, MEM_RELEASE);
    } else {
        UnmapViewOfFile(address);
    }
    slot.state.store(kMapped, std::memory_order_relaxed);
    slot.taken.store(false, std::memory_order_release);
    data_ = nullptr;
    size_ = 0;
    guard_ = -1;
}

bool MappedFile::cutShort() const {
    return guard_ >= 0 && gGuards[guard_].state.load(std::memory_order_acquire) == kCut;
}

}  // namespace quillvarden::platform

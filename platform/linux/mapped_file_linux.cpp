#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/file_io.h"

namespace quillvarden::platform {
namespace {

// A view the fault guard watches, on the thread that reads it.
struct GuardSlot {
    std::uintptr_t begin;
    std::uintptr_t end;
    volatile sig_atomic_t cut;
};
// A scan maps one file at a time; nested views are few.
constexpr int kGuardSlots = 4;
// Read by the fault handler on the faulting thread: plain data of static thread storage.
thread_local GuardSlot tGuards[kGuardSlots] __attribute__((tls_model("initial-exec")));
std::uintptr_t gPageSize = 4096;
struct sigaction gPrevious;

// A file another program truncates while it is mapped faults on the pages past its new
// end (SIGBUS). Such pages of a guarded view are replaced by zeros, the view is marked,
// and the read goes on; any other fault is left to whoever handled it before.
void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;  // the interrupted code's
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : tGuards) {
        if (slot.begin == 0 || at < slot.begin || at >= slot.end) continue;
        const std::uintptr_t from = at & ~(gPageSize - 1);
        if (::mmap(reinterpret_cast<void*>(from), slot.end - from, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.cut = 1;
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    // Returning runs the faulting access again, which now ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
}

void installFaultGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        gPageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPrevious);
    });
}

}  // namespace

bool MappedFile::map(const FileReader& file, std::uint64_t length) {
    reset();
    if (!file.isOpen() || length == 0 || length > SIZE_MAX) return false;
    int slot = 0;
    while (slot < kGuardSlots && tGuards[slot].begin != 0) ++slot;
    if (slot == kGuardSlots) return false;
    installFaultGuard();
    void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE,
                        static_cast<int>(file.handle_), 0);
    if (view == MAP_FAILED) return false;
    ::madvise(view, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = static_cast<std::size_t>(length);
    guard_ = slot;
    tGuards[slot].cut = 0;
    tGuards[slot].end = reinterpret_cast<std::uintptr_t>(data_) + size_;
    tGuards[slot].begin = reinterpret_cast<std::uintptr_t>(data_);
    return true;
}

void MappedFile::reset() {
    if (data_ == nullptr) return;
    if (guard_ >= 0) {
        tGuards[guard_].begin = 0;
        tGuards[guard_].end = 0;
    }
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    guard_ = -1;
}

bool MappedFile::cutShort() const { return guard_ >= 0 && tGuards[guard_].cut != 0; }

}  // namespace quillvarden::platform

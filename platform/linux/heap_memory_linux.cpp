#include "platform/heap_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

// Under a sanitizer its own allocator owns the heap. Calling into glibc's allocator then
// only initialises it lazily, from whichever thread comes first and without a lock; two
// threads doing so at once leave an arena count that aborts the process at thread exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_OWNS_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QV_SANITIZER_OWNS_HEAP 1
#endif
#endif

namespace quillvarden::platform {

#ifdef QV_SANITIZER_OWNS_HEAP
void releaseUnusedHeapMemory() {}
void limitHeapArenas(unsigned) {}
#else
void releaseUnusedHeapMemory() { malloc_trim(0); }
void limitHeapArenas(unsigned arenas) { mallopt(M_ARENA_MAX, static_cast<int>(arenas)); }
#endif

std::uint64_t residentMemoryBytes() {
    // The second field of statm: pages resident.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace quillvarden::platform

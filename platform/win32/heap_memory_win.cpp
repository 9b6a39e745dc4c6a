#include "platform/heap_memory.h"

#include <malloc.h>
#include <windows.h>
#include <psapi.h>

namespace quillvarden::platform {

// malloc and new take from the C runtime's heap, which need not be the process heap:
// both are compacted.
void releaseUnusedHeapMemory() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

// The process heap is one heap for every thread already.
void limitHeapArenas(unsigned) {}

std::uint64_t residentMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

}  // namespace quillvarden::platform

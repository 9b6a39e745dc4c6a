#include "platform/heap_memory.h"

#include <malloc.h>
#include <windows.h>

namespace quillvarden::platform {

// malloc and new take from the C runtime's heap, which need not be the process heap:
// both are compacted.
void releaseUnusedHeapMemory() {
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

// The process heap is one heap for every thread already.
void limitHeapArenas(unsigned) {}

}  // namespace quillvarden::platform

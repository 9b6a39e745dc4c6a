#include "platform/heap_memory.h"

#include <windows.h>

namespace quillvarden::platform {

void releaseUnusedHeapMemory() { HeapCompact(GetProcessHeap(), 0); }

// The process heap is one heap for every thread already.
void limitHeapArenas(unsigned) {}

}  // namespace quillvarden::platform

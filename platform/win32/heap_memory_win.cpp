#include "platform/heap_memory.h"

#include <windows.h>

namespace quillvarden::platform {

void releaseUnusedHeapMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace quillvarden::platform

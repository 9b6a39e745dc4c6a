#include "platform/heap_memory.h"

#include <malloc.h>

namespace quillvarden::platform {

void releaseUnusedHeapMemory() { malloc_trim(0); }

void limitHeapArenas(unsigned arenas) { mallopt(M_ARENA_MAX, static_cast<int>(arenas)); }

}  // namespace quillvarden::platform

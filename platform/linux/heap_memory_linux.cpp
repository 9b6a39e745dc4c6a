#include "platform/heap_memory.h"

#include <malloc.h>

namespace quillvarden::platform {

void releaseUnusedHeapMemory() { malloc_trim(0); }

}  // namespace quillvarden::platform

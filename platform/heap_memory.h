// The process heap.
#pragma once

namespace quillvarden::platform {

// Hands memory the heap holds but no longer uses back to the system: worth it after
// loading, which frees far more than it keeps.
void releaseUnusedHeapMemory();

}  // namespace quillvarden::platform

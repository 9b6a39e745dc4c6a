// The process heap.
#pragma once

namespace quillvarden::platform {

// Hands memory the heap holds but no longer uses back to the system: worth it after
// loading, which frees far more than it keeps.
void releaseUnusedHeapMemory();

// Bounds the separate heaps the allocator may make for threads that allocate at once.
// The server runs dozens of threads; with a heap each, memory freed after a burst stays
// scattered over all of them instead of going back.
void limitHeapArenas(unsigned arenas);

}  // namespace quillvarden::platform

// The process heap.
#pragma once

#include <cstdint>

namespace quillvarden::platform {

// Hands memory the heap holds but no longer uses back to the system: worth it after
// loading, which frees far more than it keeps.
void releaseUnusedHeapMemory();

// Bounds the separate heaps the allocator may make for threads that allocate at once.
// The server runs dozens of threads; with a heap each, memory freed after a burst stays
// scattered over all of them instead of going back.
void limitHeapArenas(unsigned arenas);

// The memory the process holds in RAM now (resident set; working set); 0 when the
// system does not tell.
std::uint64_t residentMemoryBytes();

}  // namespace quillvarden::platform

// How far a walk into a container may go. Archives are built to exhaust scanners (a
// kilobyte of zip that inflates to gigabytes, zips nested a thousand deep, members
// that overlap); these bounds keep one file's walk finite in depth, count, bytes and
// time, and memory bounded by one member per scan. They match what scanners of this
// kind have long used by default.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/content_source.h"

namespace quillvarden {

// Containers inside containers: real software nests a few deep (an installer in a zip
// in a disk image); deeper only to wear a scanner down.
inline constexpr int kMaxContainerDepth = 16;
// Entries of one file on disk, at every depth together: far past real archives, and a
// bound on the work of an archive of millions of empty entries.
inline constexpr std::size_t kMaxMembersPerFile = 10000;
// Expanded bytes one file on disk may yield, at every depth together: a bomb that
// inflates to terabytes stops here.
inline constexpr std::uint64_t kMaxExpandedBytes = 400ull * 1024 * 1024;
// Bytes held for members at once, at every depth together: a member's analysed bytes
// (kMaxAnalysedBytes), so that memory stays one member per scanning thread.
inline constexpr std::uint64_t kMaxHeldMemberBytes = kMaxAnalysedBytes;
// One file on disk, with all it contains.
inline constexpr std::chrono::seconds kMaxContainerTime{120};

// The bounds one walk is held to: the ones above, unless a caller scales them down
// (the fuzzer, which meets a bomb in every few inputs and must not spend seconds on each).
struct ContainerLimits {
    int depth = kMaxContainerDepth;
    std::size_t members = kMaxMembersPerFile;
    std::uint64_t expandedBytes = kMaxExpandedBytes;
    std::uint64_t heldMemberBytes = kMaxHeldMemberBytes;
    std::chrono::steady_clock::duration time = kMaxContainerTime;
};

}  // namespace quillvarden

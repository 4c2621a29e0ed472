// Allocator settings for the batch commands.
#pragma once

#include <malloc.h>

namespace tw::cli {

// A batch allocates and frees several buffers the size of a whole file for
// every file it handles. By default glibc serves each from a fresh mapping
// (above 128 KiB) or trims it from the thread's arena when freed, so every
// file pays for faulting its pages in again and for zeroing them in the
// kernel. Keeping such blocks in the heap lets the next file reuse them;
// live memory stays bounded by the few files in flight. One arena for all
// threads: the workers spend their time copying and hashing, not in malloc,
// and per-thread arenas would each keep their own set of file buffers.
inline void keepFileBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace tw::cli

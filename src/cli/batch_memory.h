// Allocator settings for the batch commands.
#pragma once

#if defined(TW_MIMALLOC)
#include <mimalloc.h>
#else
#include <malloc.h>
#endif

namespace tw::cli {

// A batch allocates and frees several buffers the size of a whole file for
// every file it handles, and DCMTK's parse makes a small allocation per
// element. The program is linked with mimalloc, which replaces malloc for
// the whole process: each thread allocates from its own heap without a
// shared lock, and freed pages stay with the heap for the next file instead
// of going back to the kernel and faulting in again. Asking for its version
// keeps the library linked where the linker drops unused ones.
//
// Without it (the sanitizer build), glibc keeps file-sized blocks in the
// heap rather than in fresh mappings, and one arena serves all threads so
// that they do not each keep their own set of file buffers.
inline void keepFileBuffersInHeap() {
#if defined(TW_MIMALLOC)
  (void)mi_version();
#else
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tw::cli

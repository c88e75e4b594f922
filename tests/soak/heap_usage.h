#pragma once

#include <cstddef>

namespace quillo::testing {

// Bytes of heap the program has allocated and not yet freed: glibc's count of
// arena and mmapped chunks in use, or the sanitizer allocator's own count when
// AddressSanitizer has replaced malloc.
size_t heapInUse();

// glibc's per-thread caches keep freed chunks that mallinfo2 counts as in
// use, which makes the count wander; call first thing in main: it restarts
// the program once with those caches off. Nothing to do under the sanitizer.
void exactHeapCountsOrRestart(char** argv);

}  // namespace quillo::testing

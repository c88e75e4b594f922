#pragma once

#include <cstddef>

namespace quillo::soak {

// Bytes of heap the program has allocated and not yet freed: glibc's count of
// arena and mmapped chunks in use, or the sanitizer allocator's own count when
// AddressSanitizer has replaced malloc.
size_t heapInUse();

}  // namespace quillo::soak

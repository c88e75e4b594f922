#include "tests/soak/heap_usage.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLO_ASAN 1
#endif
#endif

#ifdef QUILLO_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace quillo::soak {

size_t heapInUse() {
#ifdef QUILLO_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // Frame-sized buffers are above the mmap threshold and are not in the
  // arenas' uordblks, so both counts are needed.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace quillo::soak

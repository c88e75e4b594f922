#include "tests/soak/heap_usage.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLO_ASAN 1
#endif
#endif

#ifdef QUILLO_ASAN
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quillo::testing {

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

void exactHeapCountsOrRestart(char** argv) {
#ifndef QUILLO_ASAN
  constexpr const char* kNoCache = "glibc.malloc.tcache_count=0";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, kNoCache) != nullptr) return;
  setenv("GLIBC_TUNABLES", kNoCache, 1);
  // By its real path, so the process keeps its name.
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    execv(self, argv);
  }
  std::perror("cannot restart without glibc's thread caches");
  std::exit(1);
#else
  (void)argv;
#endif
}

}  // namespace quillo::testing

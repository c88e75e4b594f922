#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: say which, then crash, so the
// fuzzer keeps the input.
#define QUILLO_FUZZ_REQUIRE(condition)                                          \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (false)

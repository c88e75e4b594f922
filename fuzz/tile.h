#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace quillo::fuzz {

// Fills out with the pattern repeated (zeros for an empty one), in
// doubling memcpy blocks rather than byte by byte: the same bytes as
// out[i] = pattern[i % size], at a fraction of the cost.
inline void tile(uint8_t* out, size_t size, const uint8_t* pattern, size_t patternSize) {
  if (size == 0) return;
  if (patternSize == 0) {
    std::memset(out, 0, size);
    return;
  }
  size_t done = patternSize < size ? patternSize : size;
  std::memcpy(out, pattern, done);
  while (done < size) {
    const size_t more = done < size - done ? done : size - done;
    std::memcpy(out + done, out, more);
    done += more;
  }
}

inline void tile(uint8_t* out, size_t size, const std::vector<uint8_t>& pattern) {
  tile(out, size, pattern.data(), pattern.size());
}

}  // namespace quillo::fuzz

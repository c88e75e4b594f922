#pragma once

// The vector kernels of bilateral3x3. Each source is compiled for its
// instruction set and includes nothing else, so none of its instructions
// leaks into shared inline code; call each only where the processor has it.

#include <cstddef>
#include <cstdint>

namespace quillo {

// The three planes of the bordered input (h + 2 rows of w + 2 bytes), and
// the three output planes (h rows of w bytes).
struct Planes {
  const std::uint8_t* in[3];
  std::uint8_t* out[3];
  std::ptrdiff_t inStride;
  std::ptrdiff_t outStride;
};

struct FilterWeights {
  const float* colour;  // 768 entries, by summed absolute channel difference
  float space;          // neighbours at distance 1
  float centre;         // distance 0
};

// Filters columns [0, width), width a multiple of 8. fused: accumulate with
// fused multiply-add, as OpenCV's AVX2 build does where it has FMA.
// AVX2 and FMA.
void filterPlanesAvx2(const Planes& planes, int width, int height, bool fused,
                      const FilterWeights& weights);

// AVX-512F; width a multiple of 16.
void filterPlanesAvx512(const Planes& planes, int width, int height, bool fused,
                        const FilterWeights& weights);

}  // namespace quillo

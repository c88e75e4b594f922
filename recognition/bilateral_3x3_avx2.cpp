#include "recognition/bilateral_3x3_kernels.h"

#include <immintrin.h>

#include <cstring>

namespace quillo {
namespace {

inline __m256i load8(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Table look-up of 8 indices. Plain loads: a gather instruction is many
// times slower on processors with the gather data sampling fix.
inline __m256 lookUp(const float* table, __m256i indices) {
  alignas(32) std::int32_t i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), indices);
  return _mm256_setr_ps(table[i[0]], table[i[1]], table[i[2]], table[i[3]], table[i[4]], table[i[5]],
                        table[i[6]], table[i[7]]);
}

// One row, 8 pixels at a time, in OpenCV's order of neighbours (up, left,
// centre, right, down) and of operations.
template <bool Fused>
void filterRow(const std::uint8_t* const up[3], const std::uint8_t* const mid[3],
               const std::uint8_t* const down[3], std::uint8_t* const out[3], int width,
               const FilterWeights& weights) {
  const __m256 space = _mm256_set1_ps(weights.space);
  const __m256 centreWeight =
      _mm256_mul_ps(_mm256_set1_ps(weights.centre), _mm256_set1_ps(weights.colour[0]));
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int x = 0; x < width; x += 8) {
    __m256i centre[3];
    __m256 centreValue[3];
    for (int c = 0; c < 3; ++c) {
      centre[c] = load8(mid[c] + x);
      centreValue[c] = _mm256_cvtepi32_ps(centre[c]);
    }
    __m256 wsum = _mm256_setzero_ps();
    __m256 sum[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    auto accumulate = [&](const __m256* values, __m256 w) {
      wsum = _mm256_add_ps(w, wsum);
      for (int c = 0; c < 3; ++c) {
        if constexpr (Fused) {
          sum[c] = _mm256_fmadd_ps(values[c], w, sum[c]);
        } else {
          sum[c] = _mm256_add_ps(_mm256_mul_ps(values[c], w), sum[c]);
        }
      }
    };
    auto neighbour = [&](const std::uint8_t* const* rows, int dx) {
      __m256i diff = _mm256_setzero_si256();
      __m256 values[3];
      for (int c = 0; c < 3; ++c) {
        const __m256i v = load8(rows[c] + x + dx);
        diff = _mm256_add_epi32(diff, _mm256_abs_epi32(_mm256_sub_epi32(v, centre[c])));
        values[c] = _mm256_cvtepi32_ps(v);
      }
      accumulate(values, _mm256_mul_ps(space, lookUp(weights.colour, diff)));
    };
    neighbour(up, 0);
    neighbour(mid, -1);
    accumulate(centreValue, centreWeight);
    neighbour(mid, 1);
    neighbour(down, 0);

    const __m256 inverse = _mm256_div_ps(one, wsum);
    for (int c = 0; c < 3; ++c) {
      // Rounds to nearest, halves to even, like cvRound.
      const __m256i rounded = _mm256_cvtps_epi32(_mm256_mul_ps(inverse, sum[c]));
      const __m256i words = _mm256_packus_epi32(rounded, rounded);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      const auto lo = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes));
      const auto hi = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
      std::memcpy(out[c] + x, &lo, 4);
      std::memcpy(out[c] + x + 4, &hi, 4);
    }
  }
}

}  // namespace

void filterPlanesAvx2(const Planes& p, int width, int height, bool fused,
                      const FilterWeights& weights) {
  // Colour weights of large differences are subnormal, and subnormal
  // arithmetic is some hundred times slower. Next to the centre's weight of
  // one they never reach a rounded result, so flush them to zero here.
  const unsigned int savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);  // flush-to-zero and denormals-are-zero
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* up[3];
    const std::uint8_t* mid[3];
    const std::uint8_t* down[3];
    std::uint8_t* out[3];
    for (int c = 0; c < 3; ++c) {
      up[c] = p.in[c] + y * p.inStride + 1;
      mid[c] = p.in[c] + (y + 1) * p.inStride + 1;
      down[c] = p.in[c] + (y + 2) * p.inStride + 1;
      out[c] = p.out[c] + y * p.outStride;
    }
    if (fused) {
      filterRow<true>(up, mid, down, out, width, weights);
    } else {
      filterRow<false>(up, mid, down, out, width, weights);
    }
  }
  _mm_setcsr(savedCsr);
}

}  // namespace quillo

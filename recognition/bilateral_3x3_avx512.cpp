#include <immintrin.h>

#include "recognition/bilateral_3x3_kernels.h"

namespace quillo {
namespace {

inline __m512i load16(const std::uint8_t* p) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Colour weights of differences up to 47 from three 16-entry registers;
// from 40 on they are subnormal and count as zero here anyway, beyond 47 the
// weight is zero.
struct ColourTable {
  __m512 low, mid, high;
  explicit ColourTable(const float* colour)
      : low(_mm512_loadu_ps(colour)), mid(_mm512_loadu_ps(colour + 16)), high(_mm512_loadu_ps(colour + 32)) {}

  __m512 operator()(__m512i index) const {
    const __m512 lowMid = _mm512_permutex2var_ps(low, index, mid);
    const __m512 upper = _mm512_permutexvar_ps(index, high);
    const __mmask16 above31 = _mm512_cmpgt_epi32_mask(index, _mm512_set1_epi32(31));
    const __mmask16 inTable = _mm512_cmplt_epi32_mask(index, _mm512_set1_epi32(48));
    return _mm512_maskz_mov_ps(inTable, _mm512_mask_blend_ps(above31, lowMid, upper));
  }
};

// One row, 16 pixels at a time, in OpenCV's order of neighbours (up, left,
// centre, right, down) and of operations.
template <bool Fused>
void filterRow(const std::uint8_t* const up[3], const std::uint8_t* const mid[3],
               const std::uint8_t* const down[3], std::uint8_t* const out[3], int width,
               const FilterWeights& weights, const ColourTable& table) {
  const __m512 space = _mm512_set1_ps(weights.space);
  const __m512 centreWeight =
      _mm512_mul_ps(_mm512_set1_ps(weights.centre), _mm512_set1_ps(weights.colour[0]));
  const __m512 one = _mm512_set1_ps(1.0f);
  for (int x = 0; x < width; x += 16) {
    __m512i centre[3];
    __m512 centreValue[3];
    for (int c = 0; c < 3; ++c) {
      centre[c] = load16(mid[c] + x);
      centreValue[c] = _mm512_cvtepi32_ps(centre[c]);
    }
    __m512 wsum = _mm512_setzero_ps();
    __m512 sum[3] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    auto accumulate = [&](const __m512* values, __m512 w) {
      wsum = _mm512_add_ps(w, wsum);
      for (int c = 0; c < 3; ++c) {
        if constexpr (Fused) {
          sum[c] = _mm512_fmadd_ps(values[c], w, sum[c]);
        } else {
          sum[c] = _mm512_add_ps(_mm512_mul_ps(values[c], w), sum[c]);
        }
      }
    };
    auto neighbour = [&](const std::uint8_t* const* rows, int dx) {
      __m512i diff = _mm512_setzero_si512();
      __m512 values[3];
      for (int c = 0; c < 3; ++c) {
        const __m512i v = load16(rows[c] + x + dx);
        diff = _mm512_add_epi32(diff, _mm512_abs_epi32(_mm512_sub_epi32(v, centre[c])));
        values[c] = _mm512_cvtepi32_ps(v);
      }
      accumulate(values, _mm512_mul_ps(space, table(diff)));
    };
    neighbour(up, 0);
    neighbour(mid, -1);
    accumulate(centreValue, centreWeight);
    neighbour(mid, 1);
    neighbour(down, 0);

    const __m512 inverse = _mm512_div_ps(one, wsum);
    for (int c = 0; c < 3; ++c) {
      // Rounds to nearest, halves to even, like cvRound; saturates like the pack.
      const __m512i rounded = _mm512_cvtps_epi32(_mm512_mul_ps(inverse, sum[c]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x),
                       _mm512_cvtusepi32_epi8(_mm512_max_epi32(rounded, _mm512_setzero_si512())));
    }
  }
}

}  // namespace

void filterPlanesAvx512(const Planes& p, int width, int height, bool fused,
                        const FilterWeights& weights) {
  // Subnormal weights (differences of 40 and more) cost hundreds of cycles
  // each; next to the centre's weight of one they never reach a rounded
  // result, so flush them to zero.
  const unsigned int savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);  // flush-to-zero and denormals-are-zero
  const ColourTable table(weights.colour);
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
      filterRow<true>(up, mid, down, out, width, weights, table);
    } else {
      filterRow<false>(up, mid, down, out, width, weights, table);
    }
  }
  _mm_setcsr(savedCsr);
}

}  // namespace quillo

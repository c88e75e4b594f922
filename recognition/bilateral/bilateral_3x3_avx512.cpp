/*
 * Supplies sixteen-lane AVX-512 operations to the same filter template. Its Table keeps the first
 * 48 colour weights in registers for a whole filterPlanes call, so lookUp picks weights by
 * permutation instead of indexed loads. filterPlanesAvx512 only forwards its arguments; width must
 * be a multiple of 16 because each step writes 16 pixels.
 */
#include "recognition/bilateral/bilateral_3x3_row.h"

namespace quillo {
namespace {

struct Avx512 {
  using Float = __m512;
  using Int = __m512i;
  static constexpr int kLanes = 16;

  // Colour weights of summed differences up to 47 from three 16-entry
  // registers; from 40 on they are subnormal and count as zero anyway, and
  // beyond 47 the weight is zero in single precision.
  struct Table {
    explicit Table(const float* colour)
        : low(_mm512_loadu_ps(colour)), mid(_mm512_loadu_ps(colour + 16)), high(_mm512_loadu_ps(colour + 32)) {}
    __m512 low, mid, high;
  };
  static Float lookUp(const Table& t, Int index) {
    // The permutes use only the low index bits, five here and four for upper: index 35 gives
    // colour[3] in lowMid and colour[35] in upper, and above31 selects the latter.
    const __m512 lowMid = _mm512_permutex2var_ps(t.low, index, t.mid);
    const __m512 upper = _mm512_permutexvar_ps(index, t.high);
    const __mmask16 above31 = _mm512_cmpgt_epi32_mask(index, _mm512_set1_epi32(31));
    // Without this mask, index 48 would wrap round to colour[32].
    const __mmask16 inTable = _mm512_cmplt_epi32_mask(index, _mm512_set1_epi32(48));
    return _mm512_maskz_mov_ps(inTable, _mm512_mask_blend_ps(above31, lowMid, upper));
  }

  static Int load(const std::uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Float toFloat(Int v) { return _mm512_cvtepi32_ps(v); }
  static Float splat(float v) { return _mm512_set1_ps(v); }
  static Float zero() { return _mm512_setzero_ps(); }
  static Int zeroInt() { return _mm512_setzero_si512(); }
  static Float add(Float a, Float b) { return _mm512_add_ps(a, b); }
  static Float mul(Float a, Float b) { return _mm512_mul_ps(a, b); }
  static Float div(Float a, Float b) { return _mm512_div_ps(a, b); }
  static Float fma(Float a, Float b, Float c) { return _mm512_fmadd_ps(a, b, c); }
  static Int addAbsDiff(Int sum, Int a, Int b) {
    return _mm512_add_epi32(sum, _mm512_abs_epi32(_mm512_sub_epi32(a, b)));
  }
  static void storeRounded(std::uint8_t* out, Float v) {
    // The narrowing reads lanes as unsigned, so a negative would become 255; the maximum turns it
    // into 0 first.
    const __m512i rounded = _mm512_max_epi32(_mm512_cvtps_epi32(v), _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtusepi32_epi8(rounded));
  }
};

}  // namespace

void filterPlanesAvx512(const Planes& planes, int width, int height, bool fused,
                        const FilterWeights& weights) {
  bilateral::filterPlanes<Avx512>(planes, width, height, fused, weights);
}

}  // namespace quillo

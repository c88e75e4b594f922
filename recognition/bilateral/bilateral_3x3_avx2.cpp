/*
 * Supplies eight-lane AVX2 operations to the shared filter template and instantiates it with them.
 * filterPlanesAvx2 hands its arguments to bilateral::filterPlanes, which builds one Table per call
 * and then, block by block along each row, loads bytes, sums differences, looks up weights and
 * stores rounded results through this struct.
 */
#include <cstring>

#include "recognition/bilateral/bilateral_3x3_row.h"

namespace quillo {
namespace {

struct Avx2 {
  using Float = __m256;
  using Int = __m256i;
  static constexpr int kLanes = 8;

  // Plain loads: a gather instruction is many times slower on processors
  // with the gather data sampling fix.
  struct Table {
    explicit Table(const float* colour) : values(colour) {}
    const float* values;
  };
  // An index sums three absolute byte differences, so it is at most 3 * 255 = 765 and stays inside
  // the 768 weights.
  static Float lookUp(const Table& table, Int indices) {
    alignas(32) std::int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), indices);
    const float* t = table.values;
    return _mm256_setr_ps(t[i[0]], t[i[1]], t[i[2]], t[i[3]], t[i[4]], t[i[5]], t[i[6]], t[i[7]]);
  }

  // Reads exactly 8 bytes: at x = width - 8 the right neighbour's load ends on the border column.
  static Int load(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static Float toFloat(Int v) { return _mm256_cvtepi32_ps(v); }
  static Float splat(float v) { return _mm256_set1_ps(v); }
  static Float zero() { return _mm256_setzero_ps(); }
  static Int zeroInt() { return _mm256_setzero_si256(); }
  static Float add(Float a, Float b) { return _mm256_add_ps(a, b); }
  static Float mul(Float a, Float b) { return _mm256_mul_ps(a, b); }
  static Float div(Float a, Float b) { return _mm256_div_ps(a, b); }
  static Float fma(Float a, Float b, Float c) { return _mm256_fmadd_ps(a, b, c); }
  static Int addAbsDiff(Int sum, Int a, Int b) {
    return _mm256_add_epi32(sum, _mm256_abs_epi32(_mm256_sub_epi32(a, b)));
  }
  static void storeRounded(std::uint8_t* out, Float v) {
    const __m256i rounded = _mm256_cvtps_epi32(v);
    // Both packs work within 128-bit halves, so pixels 0 to 3 land in 32-bit element 0 and pixels
    // 4 to 7 in element 4.
    const __m256i words = _mm256_packus_epi32(rounded, rounded);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const auto lo = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes));
    const auto hi = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out, &lo, 4);
    std::memcpy(out + 4, &hi, 4);
  }
};

}  // namespace

void filterPlanesAvx2(const Planes& planes, int width, int height, bool fused,
                      const FilterWeights& weights) {
  bilateral::filterPlanes<Avx2>(planes, width, height, fused, weights);
}

}  // namespace quillo

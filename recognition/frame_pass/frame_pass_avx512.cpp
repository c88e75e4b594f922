#include <immintrin.h>

#include "recognition/frame_pass/frame_pass_kernels.h"
#include "recognition/frame_pass/ycrcb.h"

// The AVX-512 kernel reads the interleaved bytes of each source row where
// they lie (one copy of each row, as the pass overwrites it): byte
// permutations pick a channel and widen it in one instruction, and a
// 64-entry byte permutation looks up a weight.
namespace quillo::avx512 {
namespace {

// A row copy: 16 pixels of room, pixel -1 (the reflected border), pixels
// 0..w - 1, pixel w (reflected), then room for reads past the end.
constexpr int kFrontPixels = 16;
constexpr int kBackPixels = 96;

std::size_t copyStride(int width) {
  const std::size_t bytes = 3 * (static_cast<std::size_t>(width) + kFrontPixels + kBackPixels);
  return (bytes + 63) / 64 * 64;
}

// Whole 64-pixel blocks covering count entries.
int blocksOf64(int count) { return (count + 63) / 64 * 64; }

std::size_t weightRowFloats(int width) { return static_cast<std::size_t>(blocksOf64(width + 1)); }

// Bytes i of a weight for the lookup and pixel order of one block: a byte
// permutation per weight byte, then two rounds of unpacking put the weights
// of pixels 16k..16k + 15 into vector k if position 16L + 4k + j of the
// index vector holds pixel 16k + 4L + j.
int lookupOrder(int q) { return 16 * ((q % 16) / 4) + 4 * (q / 16) + q % 4; }

struct Constants {
  __m512i weightByte[4];    // byte j of the weight by summed difference, 0..63
  __m512i channelLow[3];    // channel c of 64 pixels, in lookup order, from the first 128 bytes
  __m512i channelHigh[3];   // the same from the last 64 bytes
  __mmask64 fromHigh[3];    // where channelHigh applies
  __m512i widen[3];         // channel c of 16 pixels into 32-bit lanes
  __m512i interleave;       // three 16-pixel results back into 48 bytes
  __m512i blueGreenWords;   // 16-bit halves of two vectors side by side

  explicit Constants(const NeighbourWeights& w) {
    alignas(64) std::uint8_t bytes[4][64] = {};
    for (int i = 0; i < 48; ++i) {
      std::uint8_t b[4];
      __builtin_memcpy(b, &w.byDifference[i], 4);
      for (int j = 0; j < 4; ++j) bytes[j][i] = b[j];
    }
    for (int j = 0; j < 4; ++j) weightByte[j] = _mm512_load_si512(bytes[j]);

    for (int c = 0; c < 3; ++c) {
      alignas(64) std::uint8_t low[64], high[64];
      __mmask64 mask = 0;
      for (int q = 0; q < 64; ++q) {
        const int at = 3 * lookupOrder(q) + c;
        low[q] = static_cast<std::uint8_t>(at & 127);
        high[q] = static_cast<std::uint8_t>(at & 63);
        if (at >= 128) mask |= __mmask64{1} << q;
      }
      channelLow[c] = _mm512_load_si512(low);
      channelHigh[c] = _mm512_load_si512(high);
      fromHigh[c] = mask;

      alignas(64) std::uint8_t wide[64] = {};
      for (int p = 0; p < 16; ++p) wide[4 * p] = static_cast<std::uint8_t>(3 * p + c);
      widen[c] = _mm512_load_si512(wide);
    }

    // Byte 3p from the first vector's 32-bit lane p, bytes 3p + 1 and 3p + 2
    // from the second's 16-bit lanes as _mm512_packus_epi32 leaves them.
    alignas(64) std::uint8_t order[64] = {};
    for (int p = 0; p < 16; ++p) {
      const int lane = 64 + 16 * (p / 4) + 2 * (p % 4);
      order[3 * p] = static_cast<std::uint8_t>(4 * p);
      order[3 * p + 1] = static_cast<std::uint8_t>(lane);
      order[3 * p + 2] = static_cast<std::uint8_t>(lane + 8);
    }
    interleave = _mm512_load_si512(order);
    alignas(64) std::uint16_t words[32];
    for (int p = 0; p < 16; ++p) {
      words[2 * p] = static_cast<std::uint16_t>(2 * p);
      words[2 * p + 1] = static_cast<std::uint16_t>(32 + 2 * p);
    }
    blueGreenWords = _mm512_load_si512(words);
  }
};

constexpr __mmask64 k48Bytes = (__mmask64{1} << 48) - 1;
constexpr __mmask64 kEveryFourthByte = 0x1111111111111111ull;

inline __m512i load64(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

inline __m512i absoluteDifference(__m512i u, __m512i v) {
  return _mm512_sub_epi8(_mm512_max_epu8(u, v), _mm512_min_epu8(u, v));
}

// Summed absolute channel difference of 64 pixels from a to 64 from b, in
// lookup order, stopped at the table's last, zero, weight.
inline __m512i differences64(const Constants& k, const std::uint8_t* a, const std::uint8_t* b) {
  const __m512i d0 = absoluteDifference(load64(a), load64(b));
  const __m512i d1 = absoluteDifference(load64(a + 64), load64(b + 64));
  const __m512i d2 = absoluteDifference(load64(a + 128), load64(b + 128));
  __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m512i low = _mm512_permutex2var_epi8(d0, k.channelLow[c], d1);
    sum = _mm512_adds_epu8(sum, _mm512_mask_permutexvar_epi8(low, k.fromHigh[c], k.channelHigh[c], d2));
  }
  return _mm512_min_epu8(sum, _mm512_set1_epi8(47));
}

// The weights of 64 pixels by their differences in lookup order.
inline void lookUp64(const Constants& k, __m512i index, float* out) {
  const __m512i b0 = _mm512_permutexvar_epi8(index, k.weightByte[0]);
  const __m512i b1 = _mm512_permutexvar_epi8(index, k.weightByte[1]);
  const __m512i b2 = _mm512_permutexvar_epi8(index, k.weightByte[2]);
  const __m512i b3 = _mm512_permutexvar_epi8(index, k.weightByte[3]);
  const __m512i lo01 = _mm512_unpacklo_epi8(b0, b1);
  const __m512i hi01 = _mm512_unpackhi_epi8(b0, b1);
  const __m512i lo23 = _mm512_unpacklo_epi8(b2, b3);
  const __m512i hi23 = _mm512_unpackhi_epi8(b2, b3);
  _mm512_storeu_si512(out, _mm512_unpacklo_epi16(lo01, lo23));
  _mm512_storeu_si512(out + 16, _mm512_unpackhi_epi16(lo01, lo23));
  _mm512_storeu_si512(out + 32, _mm512_unpacklo_epi16(hi01, hi23));
  _mm512_storeu_si512(out + 48, _mm512_unpackhi_epi16(hi01, hi23));
}

// out[x] weighs pixel x of row a against pixel x of row b, x in [0, count)
// (rounded up to whole blocks); a and b point at pixel 0.
void weightsBetween(const Constants& k, const std::uint8_t* a, const std::uint8_t* b, int count, float* out) {
  for (int x0 = 0; x0 < count; x0 += 64) lookUp64(k, differences64(k, a + 3 * x0, b + 3 * x0), out + x0);
}

// Channel c of 16 pixels as floats.
inline __m512 channel16(const Constants& k, const std::uint8_t* p, int c) {
  return _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(kEveryFourthByte, k.widen[c], load64(p)));
}

inline void load3(const Constants& k, const std::uint8_t* p, __m512 out[3]) {
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) out[c] = channel16(k, p, c);
}

// Three vectors of 16 values as 48 interleaved bytes; the second and third
// are taken as 16-bit values, the first as bytes.
inline void store48(const Constants& k, std::uint8_t* out, __m512i first, __m512i secondAndThird) {
  _mm512_mask_storeu_epi8(out, k48Bytes, _mm512_permutex2var_epi8(first, k.interleave, secondAndThird));
}

// OpenCV's fixed-point conversion on 16 pixels: the dot products of 16-bit
// pairs take two products at once; values and weights fit their signed halves.
struct Box {
  __m512i low[3], high[3];
};

inline __mmask16 insideBox(const Box& box, __m512i y, __m512i cr, __m512i cb) {
  __mmask16 m = _mm512_cmpge_epi32_mask(y, box.low[0]);
  m = _mm512_mask_cmple_epi32_mask(m, y, box.high[0]);
  m = _mm512_mask_cmpge_epi32_mask(m, cr, box.low[1]);
  m = _mm512_mask_cmple_epi32_mask(m, cr, box.high[1]);
  m = _mm512_mask_cmpge_epi32_mask(m, cb, box.low[2]);
  return _mm512_mask_cmple_epi32_mask(m, cb, box.high[2]);
}

inline __mmask16 storeYCrCb16(const Constants& k, const Box& box, std::uint8_t* out, __m512i b, __m512i g,
                              __m512i r) {
  using W = YCrCbWeights;
  const __m512i blueGreen = _mm512_permutex2var_epi16(b, k.blueGreenWords, g);
  __m512i sum = _mm512_dpwssd_epi32(_mm512_set1_epi32(W::kHalf), blueGreen,
                                    _mm512_set1_epi32(W::kBlue | (W::kGreen << 16)));
  sum = _mm512_dpwssd_epi32(sum, r, _mm512_set1_epi32(W::kRed));
  const __m512i y = _mm512_srai_epi32(sum, W::kShift);
  // (r - y) lies in -255..255, so its low half is the whole signed value and
  // the high half meets a zero weight.
  const __m512i offset = _mm512_set1_epi32(W::kOffset + W::kHalf);
  const __m512i cr =
      _mm512_srai_epi32(_mm512_dpwssd_epi32(offset, _mm512_sub_epi32(r, y), _mm512_set1_epi32(W::kCr)), W::kShift);
  const __m512i cb =
      _mm512_srai_epi32(_mm512_dpwssd_epi32(offset, _mm512_sub_epi32(b, y), _mm512_set1_epi32(W::kCb)), W::kShift);
  // Saturated to bytes, as cv::cvtColor does.
  const __m512i crCb = _mm512_min_epu16(_mm512_packus_epi32(cr, cb), _mm512_set1_epi16(255));
  store48(k, out, y, crCb);
  return insideBox(box, y, cr, cb);
}

template <bool Fused>
inline __m512 accumulate(__m512 value, __m512 weight, __m512 sum) {
  if constexpr (Fused) {
    return _mm512_fmadd_ps(value, weight, sum);
  } else {
    return _mm512_add_ps(_mm512_mul_ps(value, weight), sum);
  }
}

struct RowWeights {
  const float* up;
  const float* down;
  const float* along;  // along[x] between pixels x - 1 and x
};

// In OpenCV's order of neighbours (up, left, centre, right, down) and of
// operations: the first term is a product alone, the centre's weight is one.
// up, mid, down point at pixel 0 of the row copies; before, centre and after
// hold the mid row's pixels x - 16.., x.. and x + 16.., the last loaded here.
template <bool Fused>
[[gnu::always_inline]] inline void filterGroup(const Constants& k, const std::uint8_t* up, const std::uint8_t* mid,
                        const std::uint8_t* down, int x, const RowWeights& weights, const __m512 before[3],
                        const __m512 centre[3], __m512 after[3], const Box& box, std::uint8_t* bgrOut,
                        std::uint8_t* yCrCbOut, std::uint8_t* inside) {
  const __m512 one = _mm512_set1_ps(1.0f);
  load3(k, mid + 3 * (x + 16), after);
  const __m512 wUp = _mm512_loadu_ps(weights.up + x);
  const __m512 wLeft = _mm512_loadu_ps(weights.along + x);
  const __m512 wRight = _mm512_loadu_ps(weights.along + x + 1);
  const __m512 wDown = _mm512_loadu_ps(weights.down + x);
  __m512 wsum = _mm512_add_ps(one, _mm512_add_ps(wLeft, wUp));
  wsum = _mm512_add_ps(wDown, _mm512_add_ps(wRight, wsum));
  const __m512 inverse = _mm512_div_ps(one, wsum);
  __m512i result[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m512 left = _mm512_castsi512_ps(
        _mm512_alignr_epi32(_mm512_castps_si512(centre[c]), _mm512_castps_si512(before[c]), 15));
    const __m512 right = _mm512_castsi512_ps(
        _mm512_alignr_epi32(_mm512_castps_si512(after[c]), _mm512_castps_si512(centre[c]), 1));
    __m512 s = _mm512_mul_ps(channel16(k, up + 3 * x, c), wUp);
    s = accumulate<Fused>(left, wLeft, s);
    s = _mm512_add_ps(centre[c], s);
    s = accumulate<Fused>(right, wRight, s);
    s = accumulate<Fused>(channel16(k, down + 3 * x, c), wDown, s);
    // Rounds to nearest, halves to even, like cvRound. A weighted mean
    // of bytes stays within 0..255.
    result[c] = _mm512_cvt_roundps_epi32(_mm512_mul_ps(inverse, s), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  store48(k, bgrOut + 3 * x, result[0], _mm512_packus_epi32(result[1], result[2]));
  const std::uint16_t bits = storeYCrCb16(k, box, yCrCbOut + 3 * x, result[0], result[1], result[2]);
  __builtin_memcpy(inside + 2 * (x / 16), &bits, 2);
}

template <bool Fused>
void filterRow(const Constants& k, const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
               int columns, const RowWeights& weights, const Box& box, std::uint8_t* bgrOut, std::uint8_t* yCrCbOut,
               std::uint8_t* inside, const std::uint8_t* ahead) {
  if (columns <= 0) return;
  __m512 a[3], b[3], c[3];
  load3(k, mid - 48, a);
  load3(k, mid, b);
  // Three groups a round, so that the vectors change roles instead of places.
  for (int x = 0;; x += 48) {
    // The source row the next row copies first, a round's bytes at a time.
#pragma GCC unroll 3
    for (int line = 0; line < 3; ++line) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * x + 64 * line), _MM_HINT_T0);
    }
    filterGroup<Fused>(k, up, mid, down, x, weights, a, b, c, box, bgrOut, yCrCbOut, inside);
    if (x + 16 >= columns) break;
    filterGroup<Fused>(k, up, mid, down, x + 16, weights, b, c, a, box, bgrOut, yCrCbOut, inside);
    if (x + 32 >= columns) break;
    filterGroup<Fused>(k, up, mid, down, x + 32, weights, c, a, b, box, bgrOut, yCrCbOut, inside);
    if (x + 48 >= columns) break;
  }
}

// Copies a row with its reflected border pixels, as OpenCV's default border
// reflects: without repeating the edge.
void copyRow(const std::uint8_t* row, int width, std::uint8_t* copy) {
  std::uint8_t* pixels = copy + 3 * kFrontPixels;
  __builtin_memcpy(pixels, row, 3 * static_cast<std::size_t>(width));
  const int left = width > 1 ? 1 : 0;
  const int right = width > 1 ? width - 2 : 0;
  __builtin_memcpy(pixels - 3, row + 3 * left, 3);
  __builtin_memcpy(pixels + 3 * width, row + 3 * right, 3);
}

#include "recognition/frame_pass/band_rows.h"

// A converted row goes out with streaming stores from a buffer of its own:
// nothing in the pass reads it again, so it need neither be fetched before
// it is written nor push the frame's rows out of the cache.
void streamRow(const std::uint8_t* from, std::uint8_t* to, int bytes) {
  const auto misalignment = static_cast<int>(reinterpret_cast<std::uintptr_t>(to) % 64);
  int i = misalignment == 0 ? 0 : 64 - misalignment;
  if (i > bytes) i = bytes;
  if (i > 0) _mm512_mask_storeu_epi8(to, (~__mmask64{0}) >> (64 - i), load64(from));
  for (; i + 64 <= bytes; i += 64) _mm512_stream_si512(reinterpret_cast<__m512i*>(to + i), load64(from + i));
  if (i < bytes) {
    const __mmask64 rest = (~__mmask64{0}) >> (64 - (bytes - i));
    _mm512_mask_storeu_epi8(to + i, rest, _mm512_maskz_loadu_epi8(rest, from + i));
  }
}

std::uint8_t* aligned(void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<std::uint8_t*>((at + 63) / 64 * 64);
}

template <bool Fused>
struct Kernel {
  const BandJob& job;
  const Constants& k;
  const Box& box;
  float* along;
  std::uint8_t* converted;

  // A slot is pixel 0 of its copy.
  void prepare(const std::uint8_t* row, std::uint8_t* slot) const { copyRow(row, job.width, slot - 3 * kFrontPixels); }
  void weightsBetween(const std::uint8_t* a, const std::uint8_t* b, float* out) const {
    avx512::weightsBetween(k, a, b, job.columns, out);
  }
  void filterRow(int i, const std::uint8_t* up, const std::uint8_t* mid, const std::uint8_t* down,
                 const float* upWeights, const float* downWeights) const {
    avx512::weightsBetween(k, mid - 3, mid, job.columns + 1, along);
    // 16 bits a group, stored as bytes; little-endian, they make up the 64-bit words.
    auto* inside = reinterpret_cast<std::uint8_t*>(job.inside);
    avx512::filterRow<Fused>(k, up, mid, down, job.columns, {upWeights, downWeights, along}, box,
                             job.bgr + i * job.bgrStep, converted, inside,
                             job.source[i + 3 <= job.rows + 1 ? i + 3 : job.rows + 1]);
    streamRow(converted, job.ycrcb + i * job.ycrcbStep, 3 * job.columns);
  }
};

template <bool Fused>
void filterBand(const BandJob& job) {
  const Constants k(*job.weights);  // once per band
  std::uint8_t* storage = aligned(job.scratch);
  std::uint8_t* const slots[3] = {storage + 3 * kFrontPixels, storage + copyStride(job.width) + 3 * kFrontPixels,
                                  storage + 2 * copyStride(job.width) + 3 * kFrontPixels};
  float* weights = reinterpret_cast<float*>(storage + 3 * copyStride(job.width));
  float* along = weights + 2 * weightRowFloats(job.width);
  auto* converted = reinterpret_cast<std::uint8_t*>(along + weightRowFloats(job.width));
  Box box;
  for (int c = 0; c < 3; ++c) {
    box.low[c] = _mm512_set1_epi32(job.boxLow[c]);
    box.high[c] = _mm512_set1_epi32(job.boxHigh[c]);
  }
  Kernel<Fused> kernel{job, k, box, along, converted};
  filterRows(job, slots, weights, weights + weightRowFloats(job.width), kernel);
  _mm_sfence();  // the streamed rows are seen before the band is
}

}  // namespace

std::size_t bandScratch(int width) {
  return 64 + 3 * copyStride(width) + 3 * weightRowFloats(width) * sizeof(float) + 3 * static_cast<std::size_t>(width);
}

void filterBandFused(const BandJob& job) { filterBand<true>(job); }
void filterBandSeparate(const BandJob& job) { filterBand<false>(job); }

}  // namespace quillo::avx512

#include <immintrin.h>

#include "recognition/frame_pass/frame_pass_kernels.h"
#include "recognition/frame_pass/ycrcb.h"

namespace quillo {
namespace {

// One input row split by channel, each plane with a reflected border pixel
// on either side: index 0 is pixel -1, index w + 1 pixel w.
struct PlaneRow {
  std::uint8_t* bytes[3];
  float* values[3];
};

// A row's weights: up and down between rows (columns entries), along
// within the row (columns + 32 entries).
struct RowWeights {
  const float* up;
  const float* down;
  float* along;
};

// Bytes 3i + c of each 128-bit lane into 32-bit lane i: one channel of four
// pixels per lane.
__m256i channelMask(int c) {
  alignas(32) std::uint8_t m[32];
  for (int lane = 0; lane < 2; ++lane)
    for (int i = 0; i < 16; ++i) m[16 * lane + i] = (i % 4 == 0) ? static_cast<std::uint8_t>(3 * (i / 4) + c) : 0x80;
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// Eight pixels as three vectors of 32-bit channel values. Reads 28 bytes.
struct Bgr8 {
  __m256i b, g, r;
};
inline Bgr8 loadBgr8(const std::uint8_t* p, const __m256i masks[3]) {
  const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                           reinterpret_cast<const __m128i*>(p));
  return {_mm256_shuffle_epi8(both, masks[0]), _mm256_shuffle_epi8(both, masks[1]),
          _mm256_shuffle_epi8(both, masks[2])};
}

// Three vectors of eight 32-bit values in 0..255 (saturated otherwise) as
// 24 interleaved bytes; writes exactly those 24 bytes.
inline void storeInterleaved8(std::uint8_t* out, __m256i c0, __m256i c1, __m256i c2) {
  const __m256i first = _mm256_packus_epi32(c0, c1);
  const __m256i last = _mm256_packus_epi32(c2, c2);
  const __m256i bytes = _mm256_packus_epi16(first, last);  // per lane: c0 x4, c1 x4, c2 x4, c2 x4
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,
                                         0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i pixels = _mm256_shuffle_epi8(bytes, order);
  const __m128i high = _mm256_extracti128_si256(pixels, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(pixels));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
  _mm_storeu_si32(out + 20, _mm_srli_si128(high, 8));
}

// OpenCV's fixed-point conversion on eight pixels. The 16-bit multiplies take
// two products at once; values and weights fit their signed halves.
struct YCrCb8 {
  __m256i y, cr, cb;
};
inline YCrCb8 yCrCb8(__m256i b, __m256i g, __m256i r) {
  using W = YCrCbWeights;
  const __m256i blueGreen = _mm256_or_si256(b, _mm256_slli_epi32(g, 16));
  const __m256i redOne = _mm256_or_si256(r, _mm256_set1_epi32(1 << 16));
  const __m256i sum = _mm256_add_epi32(
      _mm256_madd_epi16(blueGreen, _mm256_set1_epi32(W::kBlue | (W::kGreen << 16))),
      _mm256_madd_epi16(redOne, _mm256_set1_epi32(W::kRed | (W::kHalf << 16))));
  const __m256i y = _mm256_srai_epi32(sum, W::kShift);
  // (r - y) lies in -255..255, so its low half is the whole signed value and
  // the high half meets a zero weight.
  const __m256i offset = _mm256_set1_epi32(W::kOffset + W::kHalf);
  const __m256i cr = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(r, y), _mm256_set1_epi32(W::kCr)), offset),
      W::kShift);
  const __m256i cb = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_sub_epi32(b, y), _mm256_set1_epi32(W::kCb)), offset),
      W::kShift);
  return {y, cr, cb};
}

// Byte j of each of the 48 weights, in three 16-entry tables, combined so
// that one shuffle per table and two exclusive ors look up any index 0..47:
// a shuffle gives zero where the index byte has its top bit set.
struct WeightTables {
  __m256i low[4], lowMid[4], midHigh[4];
  explicit WeightTables(const NeighbourWeights& w) {
    alignas(16) std::uint8_t bytes[4][48];
    for (int i = 0; i < 48; ++i) {
      std::uint8_t b[4];
      __builtin_memcpy(b, &w.byDifference[i], 4);
      for (int j = 0; j < 4; ++j) bytes[j][i] = b[j];
    }
    for (int j = 0; j < 4; ++j) {
      const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[j]));
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[j] + 16));
      const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[j] + 32));
      low[j] = _mm256_broadcastsi128_si256(l);
      lowMid[j] = _mm256_broadcastsi128_si256(_mm_xor_si128(l, m));
      midHigh[j] = _mm256_broadcastsi128_si256(_mm_xor_si128(m, h));
    }
  }
};

// The weights of 32 pixels by summed difference (0..47), as four vectors of
// eight floats in pixel order.
inline void lookUp32(const WeightTables& t, __m256i index, float* out) {
  const __m256i minus16 = _mm256_sub_epi8(index, _mm256_set1_epi8(16));
  const __m256i minus32 = _mm256_sub_epi8(index, _mm256_set1_epi8(32));
  __m256i byte[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    byte[j] = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(t.low[j], index), _mm256_shuffle_epi8(t.lowMid[j], minus16)),
        _mm256_shuffle_epi8(t.midHigh[j], minus32));
  }
  const __m256i lo01 = _mm256_unpacklo_epi8(byte[0], byte[1]);  // pixels 0-7 | 16-23
  const __m256i hi01 = _mm256_unpackhi_epi8(byte[0], byte[1]);  // 8-15 | 24-31
  const __m256i lo23 = _mm256_unpacklo_epi8(byte[2], byte[3]);
  const __m256i hi23 = _mm256_unpackhi_epi8(byte[2], byte[3]);
  const __m256i f0 = _mm256_unpacklo_epi16(lo01, lo23);  // 0-3 | 16-19
  const __m256i f1 = _mm256_unpackhi_epi16(lo01, lo23);  // 4-7 | 20-23
  const __m256i f2 = _mm256_unpacklo_epi16(hi01, hi23);  // 8-11 | 24-27
  const __m256i f3 = _mm256_unpackhi_epi16(hi01, hi23);  // 12-15 | 28-31
  auto* v = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(v + 0, _mm256_permute2x128_si256(f0, f1, 0x20));
  _mm256_storeu_si256(v + 1, _mm256_permute2x128_si256(f2, f3, 0x20));
  _mm256_storeu_si256(v + 2, _mm256_permute2x128_si256(f0, f1, 0x31));
  _mm256_storeu_si256(v + 3, _mm256_permute2x128_si256(f2, f3, 0x31));
}

inline __m256i load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Summed absolute channel difference of 32 pixels of planes a, from index
// atA, to 32 of planes b, from atB; the table's last weight is zero, so the
// sum may stop at its index.
inline __m256i differences(const std::uint8_t* const a[3], int atA, const std::uint8_t* const b[3], int atB) {
  __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i u = load32(a[c] + atA);
    const __m256i v = load32(b[c] + atB);
    sum = _mm256_adds_epu8(sum, _mm256_sub_epi8(_mm256_max_epu8(u, v), _mm256_min_epu8(u, v)));
  }
  return _mm256_min_epu8(sum, _mm256_set1_epi8(47));
}

template <bool Fused>
inline __m256 accumulate(__m256 value, __m256 weight, __m256 sum) {
  if constexpr (Fused) {
    return _mm256_fmadd_ps(value, weight, sum);
  } else {
    return _mm256_add_ps(_mm256_mul_ps(value, weight), sum);
  }
}

// A pixel weighs its neighbour as the neighbour weighs it, so each weight
// is looked up once: along the row, out[x] between pixels x - 1 and x for
// x in [0, width]; between rows, out[x] between the pixels at x.
void weightsAlong(const PlaneRow& row, int width, const WeightTables& tables, float* out) {
  for (int x0 = 0; x0 <= width; x0 += 32) lookUp32(tables, differences(row.bytes, x0, row.bytes, x0 + 1), out + x0);
}

// In OpenCV's order of neighbours (up, left, centre, right, down) and of
// operations: the first term is a product alone, the centre's weight is one.
template <bool Fused>
void filterRow(const PlaneRow& up, const PlaneRow& mid, const PlaneRow& down, int width,
               const RowWeights& weights, std::uint8_t* bgrOut, std::uint8_t* yCrCbOut) {
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int x = 0; x < width; x += 8) {
    const __m256 wUp = _mm256_loadu_ps(weights.up + x);
    const __m256 wLeft = _mm256_loadu_ps(weights.along + x);
    const __m256 wRight = _mm256_loadu_ps(weights.along + x + 1);
    const __m256 wDown = _mm256_loadu_ps(weights.down + x);
    __m256 wsum = _mm256_add_ps(one, _mm256_add_ps(wLeft, wUp));
    wsum = _mm256_add_ps(wDown, _mm256_add_ps(wRight, wsum));
    const __m256 inverse = _mm256_div_ps(one, wsum);
    __m256i result[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      __m256 s = _mm256_mul_ps(_mm256_loadu_ps(up.values[c] + x + 1), wUp);
      s = accumulate<Fused>(_mm256_loadu_ps(mid.values[c] + x), wLeft, s);
      s = _mm256_add_ps(_mm256_loadu_ps(mid.values[c] + x + 1), s);
      s = accumulate<Fused>(_mm256_loadu_ps(mid.values[c] + x + 2), wRight, s);
      s = accumulate<Fused>(_mm256_loadu_ps(down.values[c] + x + 1), wDown, s);
      // Rounds to nearest, halves to even, like cvRound. A weighted mean
      // of bytes stays within 0..255.
      result[c] = _mm256_cvtps_epi32(_mm256_mul_ps(inverse, s));
    }
    storeInterleaved8(bgrOut + 3 * x, result[0], result[1], result[2]);
    const YCrCb8 ycc = yCrCb8(result[0], result[1], result[2]);
    storeInterleaved8(yCrCbOut + 3 * x, ycc.y, ycc.cr, ycc.cb);
  }
}

__m128i splitMask(int source, int channel) {
  alignas(16) std::uint8_t m[16];
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel - 16 * source;
    m[i] = (at >= 0 && at < 16) ? static_cast<std::uint8_t>(at) : 0x80;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

std::size_t planeBytesStride(int width) { return (static_cast<std::size_t>(width) + 2 + 31) / 32 * 32 + 32; }
std::size_t planeValuesStride(int width) { return (static_cast<std::size_t>(width) + 2 + 7) / 8 * 8 + 8; }
std::size_t planeSlotBytes(int width) { return 3 * planeBytesStride(width) + 3 * sizeof(float) * planeValuesStride(width); }

// Splits w interleaved BGR pixels into a PlaneRow and sets its borders.
void splitRow(const std::uint8_t* bgr, int width, const PlaneRow& out) {
  static const struct Masks {
    __m128i m[3][3];
    Masks() {
      for (int s = 0; s < 3; ++s)
        for (int c = 0; c < 3; ++c) m[s][c] = splitMask(s, c);
    }
  } masks;
  std::uint8_t* const bytes[3] = {out.bytes[0] + 1, out.bytes[1] + 1, out.bytes[2] + 1};
  float* const values[3] = {out.values[0] + 1, out.values[1] + 1, out.values[2] + 1};
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 16)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 32))};
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      const __m128i plane = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], masks.m[0][c]),
                                                      _mm_shuffle_epi8(in[1], masks.m[1][c])),
                                         _mm_shuffle_epi8(in[2], masks.m[2][c]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes[c] + x), plane);
      _mm256_storeu_ps(values[c] + x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(plane)));
      _mm256_storeu_ps(values[c] + x + 8, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(plane, 8))));
    }
  }
  for (; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      bytes[c][x] = bgr[3 * x + c];
      values[c][x] = static_cast<float>(bgr[3 * x + c]);
    }
  }
  // Reflected without repeating the edge, as OpenCV's default border does.
  const int left = width > 1 ? 1 : 0;
  const int right = width > 1 ? width - 2 : 0;
  for (int c = 0; c < 3; ++c) {
    bytes[c][-1] = bytes[c][left];
    bytes[c][width] = bytes[c][right];
    values[c][-1] = values[c][left];
    values[c][width] = values[c][right];
  }
}

// The plane rows of the last three source rows, each split once; a source
// row is known by its pointer, since a reflected row is the same pointer.
class PlaneSlots {
 public:
  PlaneSlots(std::uint8_t* storage, int width) : width_(width) {
    const std::size_t bytes = planeBytesStride(width);
    const std::size_t values = planeValuesStride(width);
    for (int s = 0; s < 3; ++s) {
      std::uint8_t* base = storage + s * planeSlotBytes(width);
      for (int c = 0; c < 3; ++c) {
        slots_[s].bytes[c] = base + c * bytes;
        slots_[s].values[c] = reinterpret_cast<float*>(base + 3 * bytes) + c * values;
      }
    }
  }

  // The plane row of `row`, split unless a slot holds it already; a slot is
  // taken from a row not in `keep`.
  const PlaneRow& get(const std::uint8_t* row, const std::uint8_t* const keep[3]) {
    for (int s = 0; s < 3; ++s) {
      if (rows_[s] == row) return slots_[s];
    }
    int s = 0;
    while (rows_[s] == keep[0] || rows_[s] == keep[1] || rows_[s] == keep[2]) ++s;
    splitRow(row, width_, slots_[s]);
    rows_[s] = row;
    return slots_[s];
  }

 private:
  int width_;
  PlaneRow slots_[3];
  const std::uint8_t* rows_[3] = {nullptr, nullptr, nullptr};
};

// The weights between two pairs of rows: a row's down weights are the next
// row's up weights, and at the picture's edges both are one pair.
class VerticalWeights {
 public:
  VerticalWeights(float* storage, int columns, const WeightTables& tables)
      : rows_{storage, storage + columns}, columns_(columns), tables_(tables) {}

  // Weights between rows a and b; keeps the pair keepA, keepB if it holds it.
  const float* between(const std::uint8_t* a, const PlaneRow& rowA, const std::uint8_t* b, const PlaneRow& rowB,
                       const std::uint8_t* keepA, const std::uint8_t* keepB) {
    for (int s = 0; s < 2; ++s) {
      if (holds(s, a, b)) return rows_[s];
    }
    const int s = holds(0, keepA, keepB) ? 1 : 0;
    for (int x0 = 0; x0 < columns_; x0 += 32) {
      lookUp32(tables_, differences(rowA.bytes, x0 + 1, rowB.bytes, x0 + 1), rows_[s] + x0);
    }
    pairs_[s][0] = a;
    pairs_[s][1] = b;
    return rows_[s];
  }

 private:
  bool holds(int s, const std::uint8_t* a, const std::uint8_t* b) const {
    return (pairs_[s][0] == a && pairs_[s][1] == b) || (pairs_[s][0] == b && pairs_[s][1] == a);
  }

  float* rows_[2];
  int columns_;
  const WeightTables& tables_;
  const std::uint8_t* pairs_[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
};

std::uint8_t* aligned(void* p, std::size_t to) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<std::uint8_t*>((at + to - 1) / to * to);
}

template <bool Fused>
void filterBand(const BandJob& job) {
  const int columns = job.columns;
  const WeightTables tables(*job.weights);
  std::uint8_t* storage = aligned(job.scratch, 32);
  PlaneSlots slots(storage, job.width);
  float* weights = reinterpret_cast<float*>(storage + 3 * planeSlotBytes(job.width));
  VerticalWeights vertical(weights, columns, tables);
  float* along = weights + 2 * columns;
  for (int i = 0; i < job.rows; ++i) {
    const std::uint8_t* const need[3] = {job.source[i], job.source[i + 1], job.source[i + 2]};
    const PlaneRow& up = slots.get(need[0], need);
    const PlaneRow& mid = slots.get(need[1], need);
    const PlaneRow& down = slots.get(need[2], need);
    const float* upWeights = vertical.between(need[0], up, need[1], mid, nullptr, nullptr);
    const float* downWeights = vertical.between(need[1], mid, need[2], down, need[0], need[1]);
    weightsAlong(mid, columns, tables, along);
    filterRow<Fused>(up, mid, down, columns, {upWeights, downWeights, along}, job.bgr + i * job.bgrStep,
                     job.ycrcb + i * job.ycrcbStep);
    job.rowDone(job.context, i);
  }
}

}  // namespace

std::size_t bandScratchAvx2(int width) {
  const std::size_t columns = static_cast<std::size_t>(width) / kKernelBlock * kKernelBlock;
  return 32 + 3 * planeSlotBytes(width) + (3 * columns + 32) * sizeof(float);
}

void filterBandAvx2Fused(const BandJob& job) { filterBand<true>(job); }
void filterBandAvx2Separate(const BandJob& job) { filterBand<false>(job); }

void yCrCbRowAvx2(const std::uint8_t* bgr, std::uint8_t* out, int n) {
  const __m256i masks[3] = {channelMask(0), channelMask(1), channelMask(2)};
  int x = 0;
  // Each load reads 28 bytes, past the eight pixels it converts.
  for (; x + 10 <= n; x += 8) {
    const Bgr8 px = loadBgr8(bgr + 3 * x, masks);
    const YCrCb8 ycc = yCrCb8(px.b, px.g, px.r);
    storeInterleaved8(out + 3 * x, ycc.y, ycc.cr, ycc.cb);
  }
  // The last pixels through a buffer, so that no shared inline code is
  // compiled here with this file's instructions.
  while (x < n) {
    const int count = n - x < 8 ? n - x : 8;
    alignas(32) std::uint8_t in[32] = {};
    alignas(32) std::uint8_t converted[24];
    __builtin_memcpy(in, bgr + 3 * x, static_cast<std::size_t>(3 * count));
    const Bgr8 px = loadBgr8(in, masks);
    const YCrCb8 ycc = yCrCb8(px.b, px.g, px.r);
    storeInterleaved8(converted, ycc.y, ycc.cr, ycc.cb);
    __builtin_memcpy(out + 3 * x, converted, static_cast<std::size_t>(3 * count));
    x += count;
  }
}

}  // namespace quillo

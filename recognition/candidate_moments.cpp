#include "recognition/candidate_moments.h"

#include <array>
#include <cstring>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quillo {
namespace {

// cv::moments sums an 8-bit image in tiles of 32 by 32 pixels, exactly in
// integers within a tile, then folds the tiles into doubles one after the
// other in raster order. Doing the same, in the same order, gives the same
// bits.
constexpr int kTile = 32;
constexpr int kMaskValue = 255;

// Spatial moments of one tile in tile coordinates, in OpenCV's order:
// m00, m10, m01, m20, m11, m02, m30, m21, m12, m03.
using TileSums = std::array<std::int64_t, 10>;

// sum of x^k for x in [0, n), k = 0..3, n = 0..kTile.
struct PowerSums {
  std::array<std::array<std::int64_t, kTile + 1>, 4> below{};
  PowerSums() {
    for (int n = 1; n <= kTile; ++n) {
      const std::int64_t x = n - 1;
      below[0][n] = below[0][n - 1] + 1;
      below[1][n] = below[1][n - 1] + x;
      below[2][n] = below[2][n - 1] + x * x;
      below[3][n] = below[3][n - 1] + x * x * x;
    }
  }
};
const PowerSums kPowers;

// Pixels [a, b) of row y, all in tile coordinates.
void addStretch(TileSums& t, std::int64_t y, int a, int b) {
  const auto& p = kPowers.below;
  const std::int64_t x0 = p[0][b] - p[0][a], x1 = p[1][b] - p[1][a];
  const std::int64_t x2 = p[2][b] - p[2][a], x3 = p[3][b] - p[3][a];
  const std::int64_t yy = y * y;
  t[0] += x0;
  t[1] += x1;
  t[2] += y * x0;
  t[3] += x2;
  t[4] += y * x1;
  t[5] += yy * x0;
  t[6] += x3;
  t[7] += y * x2;
  t[8] += yy * x1;
  t[9] += yy * y * x0;
}

// OpenCV's fold of one tile at (x, y) into the running moments; these
// expressions must stay as they are, operation for operation.
void foldTile(cv::Moments& m, const double* mom, int x, int y) {
  const double xm = x * mom[0], ym = y * mom[0];
  m.m00 += mom[0];
  m.m10 += mom[1] + xm;
  m.m01 += mom[2] + ym;
  m.m20 += mom[3] + x * (mom[1] * 2 + xm);
  m.m11 += mom[4] + x * (mom[2] + ym) + y * mom[1];
  m.m02 += mom[5] + y * (mom[2] * 2 + ym);
  m.m30 += mom[6] + x * (3. * mom[3] + x * (3. * mom[1] + xm));
  m.m21 += mom[7] + x * (2 * (mom[4] + y * mom[1]) + x * (mom[2] + ym)) + y * mom[3];
  m.m12 += mom[8] + y * (2 * (mom[4] + x * mom[2]) + y * (mom[1] + xm)) + x * mom[5];
  m.m03 += mom[9] + y * (3. * mom[5] + y * (3. * mom[2] + ym));
}

// Folds one row of tiles; an empty tile would add only zeros.
void foldTileRow(std::vector<TileSums>& tiles, int tileY, cv::Moments& binary, cv::Moments& grey) {
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    TileSums& t = tiles[i];
    if (t[0] == 0) continue;
    double mom[10], scaled[10];
    for (int k = 0; k < 10; ++k) {
      mom[k] = static_cast<double>(t[k] * kMaskValue);
      // Binary mode sums 255s like the grey one, then scales each tile.
      scaled[k] = mom[k] * (1. / 255);
    }
    const int x = static_cast<int>(i) * kTile;
    foldTile(grey, mom, x, tileY);
    foldTile(binary, scaled, x, tileY);
    t.fill(0);
  }
}

// cv::Moments' constructor derives the central and normalised moments just
// as cv::moments does at its end.
cv::Moments completed(const cv::Moments& m) {
  return cv::Moments(m.m00, m.m10, m.m01, m.m20, m.m11, m.m02, m.m30, m.m21, m.m12, m.m03);
}

// The sweep's sums are taken modulo 2^32: a tile's own sums, of local
// coordinates below 32, stay below 2^31, so they come out exact however
// large the column sums around them grow.
using Word = std::uint32_t;

// Four words, one per power of y, for each column; two and four columns.
using Word4 = Word __attribute__((vector_size(16)));
using Word8 = Word __attribute__((vector_size(32)));
using Word16 = Word __attribute__((vector_size(64)));

// x^p for x = 0..31, p = 0..3, each repeated over the four words of its
// column.
struct TilePowers {
  alignas(64) Word of[4][4 * kTile];
  Word scalar[4][kTile];
  TilePowers() {
    for (int x = 0; x < kTile; ++x) {
      const auto w = static_cast<Word>(x);
      const Word powers[4] = {1, w, w * w, w * w * w};
      for (int p = 0; p < 4; ++p) {
        scalar[p][x] = powers[p];
        for (int q = 0; q < 4; ++q) of[p][4 * x + q] = powers[p];
      }
    }
  }
};
const TilePowers kTilePowers;

// Column sums of the mask over the rows swept so far: of y^q, q = 0..3,
// the four of a column side by side.
struct ColumnSums {
  int left = 0;
  std::vector<Word4> of;

  ColumnSums(int left, int right) : left(left), of(static_cast<std::size_t>(right - left)) {}

  void addRow(int y, int xBegin, int xEnd) {
    const auto w = static_cast<Word>(y);
    const Word4 powers = {1, w, w * w, w * w * w};
    Word4* v = of.data() - left;
    for (int x = xBegin; x < xEnd; ++x) v[x] += powers;
  }

  // For one 32-column segment from x, n columns wide: the ten sums of
  // (x - segment's first column)^p times the column sums of y^q, in
  // TileSums' order.
  void segment(int x, int n, Word out[10]) const { segmentSums(&of[static_cast<std::size_t>(x - left)], n, out); }

  // columns: how many columns one vector takes, as wide as the target's.
  template <int columns>
  [[gnu::always_inline]] static inline void sumsOf(const Word4* v, int n, Word out[10]) {
    using Wide = std::conditional_t<columns == 4, Word16, std::conditional_t<columns == 2, Word8, Word4>>;
    Word4 a0 = {}, a1 = {}, a2 = {}, a3 = {};  // ap[q]: sum of x^p times the column sums of y^q
    if (n == kTile) {
      Wide w0 = {}, w1 = {}, w2 = {}, w3 = {};
      for (int g = 0; g < kTile / columns; ++g) {
        Wide some, x1, x2, x3;
        std::memcpy(&some, v + columns * g, sizeof some);
        std::memcpy(&x1, &kTilePowers.of[1][4 * columns * g], sizeof x1);
        std::memcpy(&x2, &kTilePowers.of[2][4 * columns * g], sizeof x2);
        std::memcpy(&x3, &kTilePowers.of[3][4 * columns * g], sizeof x3);
        w0 += some;
        w1 += some * x1;
        w2 += some * x2;
        w3 += some * x3;
      }
      a0 = fold(w0);
      a1 = fold(w1);
      a2 = fold(w2);
      a3 = fold(w3);
    } else {
      for (int i = 0; i < n; ++i) {
        a0 += v[i];
        a1 += v[i] * kTilePowers.scalar[1][i];
        a2 += v[i] * kTilePowers.scalar[2][i];
        a3 += v[i] * kTilePowers.scalar[3][i];
      }
    }
    out[0] = a0[0];
    out[1] = a1[0];
    out[2] = a0[1];
    out[3] = a2[0];
    out[4] = a1[1];
    out[5] = a0[2];
    out[6] = a3[0];
    out[7] = a2[1];
    out[8] = a1[2];
    out[9] = a0[3];
  }

  // Integer sums, so any instruction set gives the same; the widest the
  // processor has is taken. Chosen on first use rather than by an
  // ifunc, which runs before a sanitizer's runtime is ready.
  __attribute__((target("avx512f"))) static void sumsAvx512(const Word4* v, int n, Word out[10]) {
    sumsOf<4>(v, n, out);
  }
  __attribute__((target("avx2"))) static void sumsAvx2(const Word4* v, int n, Word out[10]) {
    sumsOf<2>(v, n, out);
  }
  static void sumsPlain(const Word4* v, int n, Word out[10]) { sumsOf<1>(v, n, out); }
  static void segmentSums(const Word4* v, int n, Word out[10]) {
    static const auto chosen = __builtin_cpu_supports("avx512f") ? sumsAvx512
                               : __builtin_cpu_supports("avx2") ? sumsAvx2
                                                                : sumsPlain;
    chosen(v, n, out);
  }

  // The columns' words added up.
  [[gnu::always_inline]] static inline Word4 fold(const Word4& w) { return w; }
  [[gnu::always_inline]] static inline Word4 fold(const Word8& w) {
    return __builtin_shufflevector(w, w, 0, 1, 2, 3) + __builtin_shufflevector(w, w, 4, 5, 6, 7);
  }
  [[gnu::always_inline]] static inline Word4 fold(const Word16& w) {
    const Word8 half = __builtin_shufflevector(w, w, 0, 1, 2, 3, 4, 5, 6, 7) +
                       __builtin_shufflevector(w, w, 8, 9, 10, 11, 12, 13, 14, 15);
    return fold(half);
  }
};


// One box during the sweep: the segments' sums at its last tile edge, and
// the moments folded so far.
struct SweptBox {
  cv::Rect box;
  int segments = 0;
  int nextTileRow = 0;  // tile edge rows box.y + 32 u, then the box's bottom
  std::vector<Word> previous;  // 10 per segment
  std::vector<Word> current;
  std::vector<TileSums> tiles;
  cv::Moments binary, grey;

  int edgeRow(int u) const { return std::min(box.y + u * kTile, box.y + box.height); }
  int tileRows() const { return (box.height + kTile - 1) / kTile; }
};

// Sums at the edge row u of the box; past the first edge, completes and
// folds the tile row above it.
void takeEdge(SweptBox& b, const ColumnSums& columns) {
  for (int t = 0; t < b.segments; ++t) {
    const int x = b.box.x + t * kTile;
    columns.segment(x, std::min(kTile, b.box.x + b.box.width - x), &b.current[10 * t]);
  }
  const int u = b.nextTileRow;
  if (u > 0) {
    // Rows of the tile row in local coordinates: (y - top)^q from the sums of y^j.
    const auto top = static_cast<Word>(b.box.y + (u - 1) * kTile);
    const Word m = ~top + 1;  // -top
    const Word m2 = m * m, m3 = m2 * m;
    for (int t = 0; t < b.segments; ++t) {
      // Sums of x^p y^j over the tile, named dpj.
      const Word* now = &b.current[10 * t];
      const Word* before = &b.previous[10 * t];
      const Word d00 = now[0] - before[0];
      TileSums& tile = b.tiles[t];
      if (d00 == 0) {  // an empty tile folds nothing
        tile[0] = 0;
        continue;
      }
      const Word d10 = now[1] - before[1], d01 = now[2] - before[2], d20 = now[3] - before[3];
      const Word d11 = now[4] - before[4], d02 = now[5] - before[5], d30 = now[6] - before[6];
      const Word d21 = now[7] - before[7], d12 = now[8] - before[8], d03 = now[9] - before[9];
      const Word local[10] = {d00,
                              d10,
                              d01 + m * d00,
                              d20,
                              d11 + m * d10,
                              d02 + 2 * m * d01 + m2 * d00,
                              d30,
                              d21 + m * d20,
                              d12 + 2 * m * d11 + m2 * d10,
                              d03 + 3 * m * d02 + 3 * m2 * d01 + m3 * d00};
      for (int k = 0; k < 10; ++k) tile[k] = static_cast<std::int64_t>(local[k]);
    }
    foldTileRow(b.tiles, (u - 1) * kTile, b.binary, b.grey);
  }
  b.previous.swap(b.current);
  ++b.nextTileRow;
}

void sweep(const RunLengthImage& runs, std::vector<SweptBox>& boxes) {
  if (boxes.empty()) return;
  int left = runs.width, right = 0, top = runs.height, bottom = 0;
  for (SweptBox& b : boxes) {
    left = std::min(left, b.box.x);
    right = std::max(right, b.box.x + b.box.width);
    top = std::min(top, b.box.y);
    bottom = std::max(bottom, b.box.y + b.box.height);
    b.segments = (b.box.width + kTile - 1) / kTile;
    b.previous.assign(static_cast<std::size_t>(10 * b.segments), 0);
    b.current.assign(b.previous.size(), 0);
    b.tiles.assign(static_cast<std::size_t>(b.segments), TileSums{});
  }
  // Each box's edges in row order.
  std::vector<std::pair<int, int>> edges;  // row, box
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (int u = 0; u <= boxes[i].tileRows(); ++u) edges.emplace_back(boxes[i].edgeRow(u), static_cast<int>(i));
  }
  std::sort(edges.begin(), edges.end());

  ColumnSums columns(left, right);
  std::size_t next = 0;
  for (int y = top; y <= bottom; ++y) {
    for (; next < edges.size() && edges[next].first == y; ++next) takeEdge(boxes[edges[next].second], columns);
    if (y == bottom) break;
    const CamRun* const rowEnd = runs.runs.data() + runs.rowStart[y + 1];
    const CamRun* run = std::partition_point(runs.runs.data() + runs.rowStart[y], rowEnd,
                                             [&](const CamRun& r) { return r.xEnd <= left; });
    for (; run != rowEnd && run->x < right; ++run) {
      columns.addRow(y, std::max(run->x, left), std::min(run->xEnd, right));
    }
  }
}

// Walking a box costs about its runs; sweeping it, its edges' column sums
// (ten products a column and edge) and a share of the rows.
bool sweepRepays(const RunLengthImage& runs, const cv::Rect& box) {
  const std::int64_t walk = runs.rowStart[box.y + box.height] - runs.rowStart[box.y];
  const std::int64_t edges = (box.height + kTile - 1) / kTile + 1;
  const std::int64_t sweep = edges * box.width / 2 + box.height;
  return walk > 4096 && walk > sweep;
}

}  // namespace

bool boxInsideRuns(const RunLengthImage& runs, const cv::Rect& box) {
  return runs.encoded && runs.rowStart.size() == static_cast<std::size_t>(runs.height) + 1 &&
         box.width > 0 && box.height > 0 &&
         (box & cv::Rect(0, 0, runs.width, runs.height)) == box;
}

CandidateMoments candidateMoments(const RunLengthImage& runs, const cv::Rect& box) {
  cv::Moments binary, grey;  // all zero
  std::vector<TileSums> tiles(static_cast<std::size_t>((box.width + kTile - 1) / kTile), TileSums{});
  int tileRow = 0;
  forEachMaskStretch(runs, box, [&](int y, int xBegin, int xEnd) {
    const int localY = y - box.y;
    while (localY >= (tileRow + 1) * kTile) {
      foldTileRow(tiles, tileRow * kTile, binary, grey);
      ++tileRow;
    }
    int a = xBegin - box.x;
    const int b = xEnd - box.x;
    while (a < b) {
      const int tile = a / kTile;
      const int tileEnd = std::min(b, (tile + 1) * kTile);
      addStretch(tiles[static_cast<std::size_t>(tile)], localY - tileRow * kTile, a - tile * kTile,
                 tileEnd - tile * kTile);
      a = tileEnd;
    }
  });
  foldTileRow(tiles, tileRow * kTile, binary, grey);
  return {completed(binary), completed(grey)};
}

std::vector<CandidateMoments> candidateMomentsOf(const RunLengthImage& runs,
                                                 const std::vector<cv::Rect>& boxes, MomentsWay way) {
  std::vector<CandidateMoments> out(boxes.size());
  std::vector<SweptBox> swept;
  std::vector<std::size_t> sweptAt;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const bool bySweep = way == MomentsWay::Sweep || (way == MomentsWay::Choose && sweepRepays(runs, boxes[i]));
    if (bySweep) {
      swept.emplace_back().box = boxes[i];
      sweptAt.push_back(i);
    } else {
      out[i] = candidateMoments(runs, boxes[i]);
    }
  }
  sweep(runs, swept);
  for (std::size_t k = 0; k < swept.size(); ++k) {
    out[sweptAt[k]] = {completed(swept[k].binary), completed(swept[k].grey)};
  }
  return out;
}

}  // namespace quillo

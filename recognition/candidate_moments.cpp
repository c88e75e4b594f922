#include "recognition/candidate_moments.h"

#include <array>
#include <cstdint>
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

}  // namespace quillo

#pragma once

// The vector kernels of the frame pass. Their source is compiled for AVX2
// and FMA and includes nothing else, so none of those instructions leaks into
// shared inline code; call them only where the processor has both.

#include <cstddef>
#include <cstdint>

namespace quillo {

// One input row split by channel, each plane with a reflected border pixel
// on either side: index 0 is pixel -1, index w + 1 pixel w.
struct PlaneRow {
  std::uint8_t* bytes[3];
  float* values[3];
};

// Bytes and floats one plane row needs for a picture w pixels wide.
std::size_t planeBytesStride(int width);
std::size_t planeValuesStride(int width);

// Splits w interleaved BGR pixels into a PlaneRow and sets its borders.
void splitRowAvx2(const std::uint8_t* bgr, int width, const PlaneRow& out);

// The colour weights of the four neighbours times their space weight, by
// summed absolute difference; 48 entries, the last ones (at least the 48th)
// zero, since every larger difference weighs nothing.
struct NeighbourWeights {
  float byDifference[48];
};

// The weights between the pixels of two rows at the same column, for
// columns [0, width), width a multiple of 32.
void weightsBetweenRowsAvx2(const PlaneRow& a, const PlaneRow& b, int width,
                            const NeighbourWeights& weights, float* out);

// A row's weights: up and down from weightsBetweenRowsAvx2 (width entries),
// along: scratch for the weights within the row (width + 32 entries).
struct RowWeights {
  const float* up;
  const float* down;
  float* along;
};

// Filters pixels [0, width) of a row, width a multiple of 32, from the plane
// rows above, at and below it, and writes the smoothed pixels as BGR and as
// YCrCb. fused: accumulate with fused multiply-add.
void filterRowAvx2(const PlaneRow& up, const PlaneRow& mid, const PlaneRow& down, int width,
                   bool fused, const NeighbourWeights& weights, const RowWeights& rowWeights,
                   std::uint8_t* bgrOut, std::uint8_t* yCrCbOut);

// BGR to YCrCb for n pixels, as cv::cvtColor does it.
void yCrCbRowAvx2(const std::uint8_t* bgr, std::uint8_t* out, int n);

}  // namespace quillo

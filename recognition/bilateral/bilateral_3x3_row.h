#pragma once

// The body of the vector kernels of bilateral3x3, written once over a set of
// vector operations. Included only by the kernel sources, each compiled for
// its own instruction set and instantiating it with its own operations.

#include <immintrin.h>

#include "recognition/bilateral/bilateral_3x3_kernels.h"

namespace quillo::bilateral {

// One row, V::kLanes pixels at a time, in OpenCV's order of neighbours (up,
// left, centre, right, down) and of operations.
template <typename V, bool Fused>
void filterRow(const std::uint8_t* const up[3], const std::uint8_t* const mid[3],
               const std::uint8_t* const down[3], std::uint8_t* const out[3], int width,
               const FilterWeights& weights, const typename V::Table& table) {
  using F = typename V::Float;
  using I = typename V::Int;
  const F space = V::splat(weights.space);
  const F centreWeight = V::mul(V::splat(weights.centre), V::splat(weights.colour[0]));
  const F one = V::splat(1.0f);
  for (int x = 0; x < width; x += V::kLanes) {
    I centre[3];
    F centreValue[3];
    for (int c = 0; c < 3; ++c) {
      centre[c] = V::load(mid[c] + x);
      centreValue[c] = V::toFloat(centre[c]);
    }
    F wsum = V::zero();
    F sum[3] = {V::zero(), V::zero(), V::zero()};
    auto accumulate = [&](const F* values, F w) {
      wsum = V::add(w, wsum);
      for (int c = 0; c < 3; ++c) {
        if constexpr (Fused) {
          sum[c] = V::fma(values[c], w, sum[c]);
        } else {
          sum[c] = V::add(V::mul(values[c], w), sum[c]);
        }
      }
    };
    auto neighbour = [&](const std::uint8_t* const* rows, int dx) {
      I diff = V::zeroInt();
      F values[3];
      for (int c = 0; c < 3; ++c) {
        const I v = V::load(rows[c] + x + dx);
        diff = V::addAbsDiff(diff, v, centre[c]);
        values[c] = V::toFloat(v);
      }
      accumulate(values, V::mul(space, V::lookUp(table, diff)));
    };
    neighbour(up, 0);
    neighbour(mid, -1);
    accumulate(centreValue, centreWeight);
    neighbour(mid, 1);
    neighbour(down, 0);

    const F inverse = V::div(one, wsum);
    // Rounds to nearest, halves to even, like cvRound; saturates like the pack.
    for (int c = 0; c < 3; ++c) V::storeRounded(out[c] + x, V::mul(inverse, sum[c]));
  }
}

template <typename V>
void filterPlanes(const Planes& p, int width, int height, bool fused, const FilterWeights& weights) {
  // Subnormal colour weights (summed differences from 40 on) cost hundreds of
  // cycles each; next to the centre's weight of one they never reach a
  // rounded result, so flush them to zero.
  const unsigned int savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);  // flush-to-zero and denormals-are-zero
  const typename V::Table table(weights.colour);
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
      filterRow<V, true>(up, mid, down, out, width, weights, table);
    } else {
      filterRow<V, false>(up, mid, down, out, width, weights, table);
    }
  }
  _mm_setcsr(savedCsr);
}

}  // namespace quillo::bilateral

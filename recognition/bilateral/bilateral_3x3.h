#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo {

// The weights of cv::bilateralFilter(src, dst, 3, 3, 3) on 8-bit pictures,
// for kernels that do its arithmetic along with other work.
struct Bilateral3x3Weights {
  static constexpr int kColourEntries = 3 * 256;
  float space;   // neighbours at distance 1
  float centre;  // distance 0
  float colour[kColourEntries];  // by summed absolute channel difference
};
const Bilateral3x3Weights& bilateral3x3Weights();

// A small picture whose filtering tells OpenCV's arithmetic apart: borders,
// small and large differences, a column tail, neighbourhoods where fused
// multiply-add changes the result.
cv::Mat bilateral3x3ProbePicture();

}  // namespace quillo

#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo::detect {

// A frame on its way from the source to the frame pass.
struct SourceFrame {
  long index = 0;
  double time = 0;  // seconds
  cv::Mat pixels;   // 8-bit BGR
};

}  // namespace quillo::detect

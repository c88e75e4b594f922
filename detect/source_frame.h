#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace quillo::detect {

// A frame on its way from the source to the frame pass.
struct SourceFrame {
  long index = 0;
  double time = 0;  // seconds
  cv::Mat pixels;   // 8-bit BGR
  // A camera's own: the driver's count and time (monotonic seconds) and
  // the frames it dropped so far; a file has no count (-1).
  std::int64_t sequence = -1;
  double monotonic = 0;
  long driverDropped = 0;
};

}  // namespace quillo::detect

#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo {

// cv::bilateralFilter(src, dst, 3, 3, 3) for 8-bit 3-channel pictures, with
// the same output bit for bit. padded is scratch, reused between calls.
void bilateral3x3(const cv::Mat& src, cv::Mat& padded, cv::Mat& dst);

}  // namespace quillo

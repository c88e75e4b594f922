#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo {

// cv::bilateralFilter(src, dst, 3, 3, 3) for 8-bit 3-channel pictures, with
// the same output bit for bit. padded is scratch, reused between calls.
void bilateral3x3(const cv::Mat& src, cv::Mat& padded, cv::Mat& dst);

// Which arithmetic the filter runs here: our "avx512" or "avx2" kernel,
// "fused" or "separate" (with or without fused multiply-add), or "opencv"
// where none of ours gives OpenCV's bits on this processor and OpenCV build.
const char* bilateral3x3Kernel();

}  // namespace quillo

#pragma once

#include <optional>

#include <opencv2/core/mat.hpp>

namespace quillo {

// m00 * 100000 / (mu20 + mu02) over the non-zero pixels; none when the
// image has no pixel or all of them lie in one point.
std::optional<double> MomentSignature(const cv::Mat& image);

}  // namespace quillo

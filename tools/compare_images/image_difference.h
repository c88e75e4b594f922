#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core/mat.hpp>

namespace quillo::tools {

// Pixels of two 8-bit 3-channel pictures that differ in any channel;
// nothing when their sizes differ.
std::optional<std::int64_t> differingPixels(const cv::Mat& a, const cv::Mat& b);

// Mean absolute difference over every channel, as a fraction of full scale;
// nothing when their sizes differ.
std::optional<double> meanDifference(const cv::Mat& a, const cv::Mat& b);

// Pixels of exactly the marking green (0, 255, 0).
std::int64_t pureGreenPixels(const cv::Mat& bgr);

}  // namespace quillo::tools

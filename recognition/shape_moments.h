#pragma once

#include <array>
#include <optional>

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

namespace quillo {

using HuMoments = std::array<double, 7>;

// m00 * 100000 / (mu20 + mu02) over the non-zero pixels; none when the
// image has no pixel or all of them lie in one point.
std::optional<double> MomentSignature(const cv::Mat& image);

// The same figure from moments taken in binary mode.
std::optional<double> momentSignatureOf(const cv::Moments& binary);

HuMoments huMomentsOf(const cv::Moments& moments);

// cv::matchShapes' method I2 between the shapes of these Hu moments, with
// the same arithmetic: a is the first shape (the candidate), b the second.
double shapeDistanceI2(const HuMoments& a, const HuMoments& b);

}  // namespace quillo

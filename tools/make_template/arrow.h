#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo::tools {

// Longer side of the template in pixels.
inline constexpr double kArrowLongSide = 96.0;

// The arrow's outline, pointing right, x from 0 to 1 along it and y across
// it, in units of its length.
std::vector<cv::Point2d> arrowOutline();

// A five-pointed arrow, point up, 255 on 0, cropped to its pixels. The longer
// side is about longSide; turned by degrees; height scaled by squash.
cv::Mat drawArrow(double longSide, double degrees = 0.0, double squash = 1.0);

// Smallest scaled shape distance from the silhouette to rectangles, ellipses
// and noise blobs with aspects the detector would let reach the shape check.
double closestRectangle(const cv::Mat& silhouette);
double closestEllipse(const cv::Mat& silhouette);
double closestNoise(const cv::Mat& silhouette);

}  // namespace quillo::tools

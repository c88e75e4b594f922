/*
 * Filters a copy of src held in padded, so dst may be src.
 */
#include "recognition/bilateral_3x3.h"

#include <opencv2/imgproc.hpp>

namespace quillo {

void bilateral3x3(const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) {
  src.copyTo(padded);
  cv::bilateralFilter(padded, dst, 3, 3.0, 3.0);
}

}  // namespace quillo

#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo::camera {

// Shrinks an 8-bit BGR picture to `size` by area averaging, with the weights
// of OpenCV's INTER_AREA and its result to within one level, at a fraction of
// its cost: rows are summed first along contiguous bytes, then columns.
// Whole blocks (a scale that divides both sides) go to OpenCV itself.
// Keeps its buffers from one frame to the next.
class AreaShrink {
 public:
  void operator()(const cv::Mat& from, cv::Mat& to, cv::Size size);

  struct Tap {
    int index;
    float weight;
  };

 private:
  struct Axis {
    int from = 0, to = 0;
    std::vector<int> first;  // taps of output i: taps[first[i]] to taps[first[i + 1]]
    std::vector<Tap> taps;
  };
  static void plan(Axis& axis, int from, int to);

  Axis rows_, columns_;
  std::vector<float> sum_;
};

}  // namespace quillo::camera

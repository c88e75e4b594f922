#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo {

// cv::bilateralFilter(src, dst, 3, 3, 3) for 8-bit 3-channel pictures, with
// the same output bit for bit. padded is scratch, reused between calls.
void bilateral3x3(const cv::Mat& src, cv::Mat& padded, cv::Mat& dst);

// Which arithmetic the filter runs here: our "avx512" or "avx2" kernel,
// "fused" or "separate" (with or without fused multiply-add), or "opencv"
// where none of ours gives OpenCV's bits on this processor and OpenCV build.
const char* bilateral3x3Kernel();

// For tests: our kernels this processor runs, best first, with the verdict
// of the probe that chooses among them.
struct Bilateral3x3KernelInfo {
  std::string name;
  bool matchesOpenCV;
};
std::vector<Bilateral3x3KernelInfo> bilateral3x3Kernels();

// The filter through one named kernel; OpenCV's for any other name.
void bilateral3x3Using(const std::string& name, const cv::Mat& src, cv::Mat& padded, cv::Mat& dst);

// The filter's weights, for kernels that do its arithmetic along with other work.
struct Bilateral3x3Weights {
  static constexpr int kColourEntries = 3 * 256;
  float space;   // neighbours at distance 1
  float centre;  // distance 0
  float colour[kColourEntries];  // by summed absolute channel difference
};
const Bilateral3x3Weights& bilateral3x3Weights();

// A small picture whose filtering tells OpenCV's arithmetic apart: borders,
// small and large differences, a column tail, neighbourhoods where fused
// multiply-add changes the result.
cv::Mat bilateral3x3ProbePicture();

}  // namespace quillo

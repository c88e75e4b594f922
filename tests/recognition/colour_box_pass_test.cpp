#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "recognition/frame_pass/frame_pass.h"
#include "tools/make_surface_scene/surface_scene.h"
#include "tests/support/recognition_scene.h"

namespace quillo {
namespace {

ThresholdTable tableOf(const std::vector<int>& box) {
  ThresholdTable table{};
  for (int i = 0; i < 6; ++i) table.values[i] = box[static_cast<std::size_t>(i)];
  table.count = 6;
  return table;
}

cv::Mat maskOf(const RunLengthImage& runs, cv::Size size) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  for (const CamRun& run : runs.runs) mask.row(run.y).colRange(run.x, run.xEnd).setTo(255);
  return mask;
}

// Whatever box quillo-detect is given, every kernel's runs cover exactly the
// pixels cv::inRange takes from OpenCV's own smoothing and conversion: a
// box narrower than the window's (as one taught on cardboard), boxes that
// reach a byte's end, one channel alone, a single value.
TEST(ColourBoxPass, AnyBoxGivesTheRunsOfInRange) {
  const std::vector<std::vector<int>> boxes = {
      {32, 147, 184, 228, 85, 114}, {0, 255, 0, 255, 0, 255}, {15, 255, 140, 255, 60, 120},
      {100, 200, 0, 140, 110, 255}, {0, 60, 128, 128, 0, 255}, {200, 255, 150, 170, 90, 100}};
  std::vector<std::string> kernels = {"opencv"};
  for (const FramePassKernelInfo& k : framePassKernels())
    if (k.matchesOpenCV) kernels.push_back(k.name);

  for (const surfaces::Surface surface : surfaces::allSurfaces()) {
    // Widths off the kernels' 32 columns too, so OpenCV's columns count.
    cv::Mat input = surfaces::surfacePicture(surface, {203, 77}, 5);
    surfaces::paintSign(input, testing::arrowTemplate().image > 0, {60, 8});
    surfaces::addCameraNoise(input, 5, 6.0);
    cv::Mat smoothed, ycrcb;
    cv::bilateralFilter(input, smoothed, 3, 3.0, 3.0);
    cv::cvtColor(smoothed, ycrcb, cv::COLOR_BGR2YCrCb);
    for (const std::vector<int>& box : boxes) {
      cv::Mat expected;
      cv::inRange(ycrcb, cv::Scalar(box[0], box[2], box[4]), cv::Scalar(box[1], box[3], box[5]), expected);
      const ThresholdTable table = tableOf(box);
      for (const std::string& kernel : kernels) {
        for (const int bands : {1, 3}) {
          SCOPED_TRACE(std::string(surfaces::surfaceName(surface)) + " " + kernel + " box " +
                       std::to_string(box[0]) + "-" + std::to_string(box[1]) + " bands " + std::to_string(bands));
          FramePass pass;
          cv::Mat frame = input.clone(), out;
          RunLengthImage runs;
          ASSERT_TRUE(pass.runUsing(kernel, frame, out, table, runs, bands));
          EXPECT_EQ(cv::norm(maskOf(runs, frame.size()), expected, cv::NORM_INF), 0.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillo

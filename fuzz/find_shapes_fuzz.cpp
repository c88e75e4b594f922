// The frame processing the program runs (the fused pass, labelling in
// bands, the detector's marks) on arbitrary frames with an arbitrary valid
// template, against the same steps taken one by one with OpenCV's filter
// and conversion: every pixel must agree.

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fuzz/fuzz_require.h"
#include "fuzz/find_shapes_input.h"
#include "fuzz/tile.h"
#include "recognition/color_blobs.h"
#include "recognition/frame_processor.h"
#include "recognition/shape_detector.h"

namespace quillo::fuzz {
namespace {

// Palette of the blown-up frames: background, pure red, reds at the colour
// box's edges, white.
const cv::Vec3b kPalette[] = {{90, 60, 40}, {0, 0, 255}, {60, 40, 200}, {255, 255, 255}};

// Into the buffer of the last run when the size is the same: fresh pages
// for every run cost more than the pass itself. The size is exact either
// way, so a read past the picture is still caught.
void fillFrame(const FindShapesInput& c, cv::Mat& frame) {
  frame.create(c.height, c.width, CV_8UC3);
  if (frame.empty()) return;
  if (c.pixels.empty()) {
    frame.setTo(cv::Scalar::all(0));
    return;
  }
  if (c.mode == FindShapesInput::Raw) {
    tile(frame.data, frame.total() * 3, c.pixels);
    return;
  }
  // One row of cells at a time; the block's other rows are copies of it.
  const int cols = (c.width + c.block - 1) / c.block;
  for (int y = 0; y < c.height; ++y) {
    uint8_t* row = frame.ptr(y);
    if (y % c.block != 0) {
      std::memcpy(row, frame.ptr(y - 1), size_t(c.width) * 3);
      continue;
    }
    for (int x = 0; x < c.width; ++x) {
      const size_t cell = size_t(y / c.block) * cols + x / c.block;
      std::memcpy(row + 3 * x, &kPalette[c.pixels[cell % c.pixels.size()] % 4], 3);
    }
  }
}

// Any grey picture from the input, with two silhouette pixels set apart so
// that it is a valid template.
Template templateOf(const FindShapesInput& c) {
  cv::Mat grey(c.templateHeight, c.templateWidth + (c.templateWidth * c.templateHeight < 2),
               CV_8UC1, cv::Scalar(0));
  tile(grey.data, grey.total(), c.templatePixels);
  grey.data[0] = 255;
  grey.data[grey.total() - 1] = 255;
  Template t;
  QUILLO_FUZZ_REQUIRE(makeTemplate(grey, t).ok);
  return t;
}

// The separate steps: OpenCV's bilateral filter and conversion, then the
// detector pass on the converted picture. Into the last run's buffers, as
// the frame is.
const cv::Mat& separateSteps(const cv::Mat& frame, const Template& tmpl,
                             const ThresholdTable& table) {
  static cv::Mat smoothed, ycrcb;
  cv::bilateralFilter(frame, smoothed, 3, 3, 3);
  cv::cvtColor(smoothed, ycrcb, cv::COLOR_BGR2YCrCb);
  findShapesWith(smoothed, ycrcb, tmpl, table);
  return smoothed;
}

// ProcessFrame's work on one frame; the processor keeps its working images
// from frame to frame, as it does in the program.
void processAndCompare(FrameProcessor& processor, cv::Mat& frame, const Template& tmpl,
                       const ThresholdTable& table) {
  const cv::Mat expected = frame.empty() ? cv::Mat() : separateSteps(frame, tmpl, table);
  uchar* const pixels = frame.data;
  const cv::Size shape = frame.size();  // a clone of an empty picture is 0 x 0
  Image image{frame, Origin::TopLeft};
  processor.process(image, tmpl, table);
  // The pass draws into the frame it was given, never replaces it.
  QUILLO_FUZZ_REQUIRE(image.mat.data == pixels && image.mat.size() == shape);
  if (frame.empty()) return;
  QUILLO_FUZZ_REQUIRE(cv::norm(frame, expected, cv::NORM_INF) == 0);
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  static const ThresholdTable* thresholds = [] {
    auto* table = new ThresholdTable{};
    initThresholdTable(*table);
    return table;
  }();
  const FindShapesInput c = FindShapesInput::decode(data, size);
  const Template tmpl = templateOf(c);
  static cv::Mat frame;
  fillFrame(c, frame);
  FrameProcessor processor;
  processAndCompare(processor, frame, tmpl, *thresholds);
  if (c.mode == FindShapesInput::Resized && !frame.empty()) {
    // The camera changed its size between two frames, without a release.
    cv::Mat other;
    cv::resize(frame, other, cv::Size(c.width + 1, c.height / 2 + 1), 0, 0, cv::INTER_NEAREST);
    processAndCompare(processor, other, tmpl, *thresholds);
  }
  return 0;
}


// The detector pass on arbitrary frames with an arbitrary valid template.

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fuzz/fuzz_require.h"
#include "fuzz/find_shapes_input.h"
#include "fuzz/tile.h"
#include "recognition/color_blobs.h"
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
  static cv::Mat image, ycrcb;
  fillFrame(c, image);
  if (c.mode == FindShapesInput::MismatchedYCrCb) {
    ycrcb = cv::Mat(c.height / 2 + 1, c.width + 1, CV_8UC3, cv::Scalar(76, 255, 85));
  } else if (!image.empty()) {
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
  } else {
    ycrcb.release();
  }
  // Only the mismatched case checks the pixels afterwards.
  const cv::Mat before = c.mode == FindShapesInput::MismatchedYCrCb ? image.clone() : cv::Mat();
  uchar* const pixels = image.data;
  const int type = image.type();
  const cv::Size shape = image.size();  // a clone of an empty picture is 0 x 0

  findShapesWith(image, ycrcb, tmpl, *thresholds);

  // The pass draws into the picture it was given, never replaces it.
  QUILLO_FUZZ_REQUIRE(image.data == pixels && image.size() == shape && image.type() == type);
  if (image.empty()) return 0;
  if (c.mode == FindShapesInput::MismatchedYCrCb) {
    QUILLO_FUZZ_REQUIRE(cv::norm(image, before, cv::NORM_INF) == 0);  // left alone
  }
  return 0;
}

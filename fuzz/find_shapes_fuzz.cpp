// The detector pass on arbitrary frames with an arbitrary valid template.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fuzz/fuzz_require.h"
#include "fuzz/find_shapes_input.h"
#include "recognition/color_blobs.h"
#include "recognition/shape_detector.h"

namespace quillo::fuzz {
namespace {

// Palette of the blown-up frames: background, pure red, reds at the colour
// box's edges, white.
const cv::Vec3b kPalette[] = {{90, 60, 40}, {0, 0, 255}, {60, 40, 200}, {255, 255, 255}};

cv::Mat frameOf(const FindShapesInput& c) {
  cv::Mat frame(c.height, c.width, CV_8UC3, cv::Scalar(0, 0, 0));
  if (c.pixels.empty()) return frame;
  size_t next = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      cv::Vec3b& p = frame.at<cv::Vec3b>(y, x);
      if (c.mode == FindShapesInput::Raw) {
        for (int k = 0; k < 3; ++k) p[k] = c.pixels[next++ % c.pixels.size()];
      } else {
        const int cols = (c.width + c.block - 1) / c.block;
        const size_t cell = size_t(y / c.block) * cols + x / c.block;
        p = kPalette[c.pixels[cell % c.pixels.size()] % 4];
      }
    }
  }
  return frame;
}

// Any grey picture from the input, with two silhouette pixels set apart so
// that it is a valid template.
Template templateOf(const FindShapesInput& c) {
  cv::Mat grey(c.templateHeight, c.templateWidth + (c.templateWidth * c.templateHeight < 2),
               CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < int(grey.total()); ++i) {
    grey.data[i] = c.templatePixels.empty() ? 0 : c.templatePixels[i % c.templatePixels.size()];
  }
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
  cv::Mat image = frameOf(c);
  cv::Mat ycrcb;
  if (c.mode == FindShapesInput::MismatchedYCrCb) {
    ycrcb = cv::Mat(c.height / 2 + 1, c.width + 1, CV_8UC3, cv::Scalar(76, 255, 85));
  } else if (!image.empty()) {
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
  }
  const cv::Mat before = image.clone();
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

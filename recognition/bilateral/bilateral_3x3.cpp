#include "recognition/bilateral/bilateral_3x3.h"

#include <cstdint>
#include <cmath>

#include <opencv2/core.hpp>

namespace quillo {
namespace {

// OpenCV's 8-bit bilateral filter with diameter 3 takes the four neighbours
// at distance 1 and the centre (the corners lie at sqrt 2, outside the
// radius), weighs each by its space weight times the colour weight of the
// summed absolute channel difference, and divides by the summed weights in
// single precision. Its AVX2 code runs 32 pixels at a time; the columns past
// the last such block take other arithmetic, and we leave them to OpenCV.
constexpr int kBlock = 32;
constexpr double kSigma = 3.0;

const Bilateral3x3Weights& weights() {
  static const Bilateral3x3Weights w = [] {
    Bilateral3x3Weights t{};
    const double colourCoeff = -0.5 / (kSigma * kSigma);
    const double spaceCoeff = -0.5 / (kSigma * kSigma);
    for (int i = 0; i < Bilateral3x3Weights::kColourEntries; ++i) {
      t.colour[i] = static_cast<float>(std::exp(i * i * colourCoeff));
    }
    t.space = static_cast<float>(std::exp(1.0 * spaceCoeff));
    t.centre = static_cast<float>(std::exp(0.0 * spaceCoeff));
    return t;
  }();
  return w;
}


// Neighbourhoods (centre, up, left, right, down) whose result depends on
// whether the sums are accumulated with fused multiply-add or not.
constexpr std::uint8_t kTellingCrosses[][5][3] = {
    {{77, 241, 144}, {75, 241, 144}, {79, 237, 142}, {78, 240, 142}, {75, 238, 144}},
    {{159, 233, 83}, {159, 229, 79}, {157, 233, 80}, {157, 233, 83}, {162, 233, 82}},
    {{27, 136, 139}, {28, 138, 138}, {28, 133, 135}, {27, 138, 139}, {28, 135, 136}},
};

cv::Mat probePicture() {
  cv::Mat probe(24, 3 * kBlock + 5, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < probe.rows; ++y)
    for (int x = 0; x < probe.cols; ++x)
      for (int c = 0; c < 3; ++c)
        probe.at<cv::Vec3b>(y, x)[c] =
            cv::saturate_cast<uchar>(40 * c + 2 * x + y + rng.uniform(-6, 7) + (x % 13 == 0 ? 60 : 0));
  const cv::Point offsets[5] = {{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    const cv::Point centre(10 + 10 * i, 5 + 6 * i);
    for (int n = 0; n < 5; ++n) {
      const auto& px = kTellingCrosses[i][n];
      probe.at<cv::Vec3b>(centre + offsets[n]) = cv::Vec3b(px[0], px[1], px[2]);
    }
  }
  return probe;
}

}  // namespace

const Bilateral3x3Weights& bilateral3x3Weights() { return weights(); }

cv::Mat bilateral3x3ProbePicture() { return probePicture(); }

}  // namespace quillo

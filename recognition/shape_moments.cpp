#include "recognition/shape_moments.h"

#include <cfloat>
#include <cmath>

namespace quillo {
namespace {

constexpr double kSignatureScale = 100000.0;

int signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

std::optional<double> momentSignatureOf(const cv::Moments& m) {
  const double spread = m.mu20 + m.mu02;
  // Two distinct pixels already give a spread of 0.5; below that all pixels
  // lie in one point and the figure is undefined.
  if (m.m00 < 2.0 || !(spread >= 0.25)) return std::nullopt;
  return m.m00 * kSignatureScale / spread;
}

std::optional<double> MomentSignature(const cv::Mat& image) {
  if (image.empty() || image.channels() != 1) return std::nullopt;
  return momentSignatureOf(cv::moments(image, true));
}

HuMoments huMomentsOf(const cv::Moments& moments) {
  HuMoments hu{};
  cv::HuMoments(moments, hu.data());
  return hu;
}

double shapeDistanceI2(const HuMoments& a, const HuMoments& b) {
  // Term by term as OpenCV sums them, so the result is the same double.
  constexpr double eps = 1.e-5;
  double result = 0;
  bool anyA = false, anyB = false;
  for (int i = 0; i < 7; ++i) {
    double ama = std::fabs(a[i]);
    double amb = std::fabs(b[i]);
    if (ama > 0) anyA = true;
    if (amb > 0) anyB = true;
    if (ama > eps && amb > eps) {
      ama = signOf(a[i]) * std::log10(ama);
      amb = signOf(b[i]) * std::log10(amb);
      result += std::fabs(-ama + amb);
    }
  }
  // One shape without any moment is no match, not a perfect one.
  if (anyA != anyB) result = DBL_MAX;
  return result;
}

}  // namespace quillo

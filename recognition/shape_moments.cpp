#include "recognition/shape_moments.h"

#include <opencv2/imgproc.hpp>

namespace quillo {
namespace {

constexpr double kSignatureScale = 100000.0;

std::optional<double> signatureOf(const cv::Moments& m) {
  const double spread = m.mu20 + m.mu02;
  // Two distinct pixels already give a spread of 0.5; below that all pixels
  // lie in one point and the figure is undefined.
  if (m.m00 < 2.0 || !(spread >= 0.25)) return std::nullopt;
  return m.m00 * kSignatureScale / spread;
}

}  // namespace

std::optional<double> MomentSignature(const cv::Mat& image) {
  if (image.empty() || image.channels() != 1) return std::nullopt;
  return signatureOf(cv::moments(image, true));
}

}  // namespace quillo

/*
 * Holds the 3x3 bilateral filter to cv::bilateralFilter with diameter 3 and both sigmas 3, where
 * the largest channel difference must be zero. One shared check runs a given filter over generated
 * pictures of many sizes and noise levels, first through the default entry point, then through
 * each kernel the probe accepted. The last test filters a view into a larger picture.
 */
#include "recognition/bilateral/bilateral_3x3.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace quillo {
namespace {

// Small differences between neighbours, where the colour weights matter,
// and large ones, where they vanish.
cv::Mat picture(cv::Size size, int noise, int seed) {
  cv::Mat image(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 3 + y), static_cast<uchar>(128 + (x - y)),
                                            static_cast<uchar>(200 - y * 2));
  cv::RNG rng(static_cast<uint64>(seed));
  cv::Mat jitter(size, CV_16SC3);
  // The upper bound is exclusive, so noise + 1 gives -noise to noise, and noise 0 gives only
  // zeros.
  rng.fill(jitter, cv::RNG::UNIFORM, -noise, noise + 1);
  cv::Mat wide;
  // The jitter can be negative, so the sum needs signed 16 bits; converting back saturates, as in
  // 250 + 20 giving 255.
  image.convertTo(wide, CV_16SC3);
  wide += jitter;
  wide.convertTo(image, CV_8UC3);
  return image;
}

const cv::Size kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {7, 1}, {1, 9}, {2, 2}, {3, 3}, {5, 4},
                            {15, 3}, {16, 2}, {17, 5}, {31, 4}, {32, 6}, {33, 7}, {64, 3},
                            {65, 9}, {127, 11}, {640, 480}};

template <typename Filter>
void expectOpenCVsBits(Filter filter) {
  int seed = 0;
  for (const cv::Size size : kSizes) {
    for (int noise : {0, 2, 6, 20, 128}) {
      const cv::Mat src = picture(size, noise, ++seed);
      cv::Mat expected, actual, padded;
      cv::bilateralFilter(src, expected, 3, 3, 3);
      filter(src, padded, actual);
      // Size and type come first and stop the test, because cv::norm throws when they differ.
      ASSERT_EQ(actual.size(), src.size());
      ASSERT_EQ(actual.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << size << " noise " << noise;
    }
  }
}

TEST(Bilateral3x3, SameBitsAsOpenCVsBilateralFilter) {
  expectOpenCVsBits([](const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) { bilateral3x3(src, padded, dst); });
}

// The probe sees one small picture; every kernel it accepts must hold on all.
TEST(Bilateral3x3, EveryKernelTheProbeAcceptsGivesOpenCVsBits) {
  std::string chosen = "opencv";
  for (const Bilateral3x3KernelInfo& kernel : bilateral3x3Kernels()) {
    if (!kernel.matchesOpenCV) continue;
    // Only the first accepted kernel is kept, so list order is the order of preference.
    if (chosen == "opencv") chosen = kernel.name;
    SCOPED_TRACE(kernel.name);
    expectOpenCVsBits([&kernel](const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) {
      bilateral3x3Using(kernel.name, src, padded, dst);
    });
  }
  EXPECT_EQ(bilateral3x3Kernel(), chosen);
}

// A view is a picture of its own: its edges reflect, whatever lies beyond.
TEST(Bilateral3x3, TreatsAViewAsAWholePicture) {
  const cv::Mat big = picture({100, 80}, 5, 99);
  const cv::Mat view = big(cv::Rect(13, 7, 61, 50));
  cv::Mat expected, actual, padded;
  // Without the clone OpenCV would read the big picture's pixels beyond the view's edge instead of
  // reflecting.
  cv::bilateralFilter(view.clone(), expected, 3, 3, 3);
  bilateral3x3(view, padded, actual);
  EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace quillo

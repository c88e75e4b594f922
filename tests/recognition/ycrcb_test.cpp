#include "recognition/frame_pass/ycrcb.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "recognition/frame_pass/frame_pass.h"

namespace quillo {
namespace {

// Every 8-bit colour once, 4096 x 4096 pixels.
cv::Mat allColours() {
  cv::Mat image(4096, 4096, CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    auto* row = image.ptr<cv::Vec3b>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int v = y * image.cols + x;
      row[x] = cv::Vec3b(static_cast<uchar>(v & 255), static_cast<uchar>((v >> 8) & 255),
                         static_cast<uchar>(v >> 16));
    }
  }
  return image;
}

TEST(YCrCb, EveryColourConvertsToOpenCVsBits) {
  const cv::Mat bgr = allColours();
  cv::Mat expected;
  cv::cvtColor(bgr, expected, cv::COLOR_BGR2YCrCb);

  cv::Mat plain(bgr.size(), CV_8UC3);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) yCrCbOf(bgr.ptr(y) + 3 * x, plain.ptr(y) + 3 * x);
  }
  EXPECT_EQ(cv::norm(plain, expected, cv::NORM_INF), 0.0);

  cv::Mat vector(bgr.size(), CV_8UC3);
  for (int y = 0; y < bgr.rows; ++y) bgrToYCrCbRow(bgr.ptr(y), vector.ptr(y), bgr.cols);
  EXPECT_EQ(cv::norm(vector, expected, cv::NORM_INF), 0.0);
}

// Rows of every length up to two vector blocks and more: the last pixels of
// a row take another road, and nothing past the row may be written.
TEST(YCrCb, RowsOfAnyLengthConvertWithoutWritingPastTheirEnd) {
  cv::RNG rng(3);
  for (int n = 1; n <= 40; ++n) {
    cv::Mat bgr(1, n, CV_8UC3);
    rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
    cv::Mat expected;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2YCrCb);
    cv::Mat out(1, n + 4, CV_8UC3, cv::Scalar::all(77));
    bgrToYCrCbRow(bgr.ptr(), out.ptr(), n);
    EXPECT_EQ(cv::norm(out.colRange(0, n), expected, cv::NORM_INF), 0.0) << n;
    EXPECT_EQ(cv::norm(out.colRange(n, n + 4), cv::Mat(1, 4, CV_8UC3, cv::Scalar::all(77)), cv::NORM_INF), 0.0) << n;
  }
}

}  // namespace
}  // namespace quillo

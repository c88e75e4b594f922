/*
 * Checks the picture-comparison helpers on small synthetic pictures, where the right answer can be
 * worked out by hand from the few pixels changed in a uniform grey one. The two comparing
 * functions return a result that may be empty, which is how they refuse pictures of unequal size.
 */
#include "tools/compare_images/image_difference.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace quillo::tools {
namespace {

const cv::Vec3b kGrey{90, 90, 90};

cv::Mat picture(cv::Size size = {8, 6}) { return cv::Mat(size, CV_8UC3, kGrey); }

struct DifferenceCase {
  const char* what;
  std::vector<std::pair<cv::Point, cv::Vec3b>> changes;
  std::int64_t differing;
  friend void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.what; }
};

class DifferingPixels : public ::testing::TestWithParam<DifferenceCase> {};

// Each call to picture() allocates its own pixels, so the changes reach b alone. Both argument
// orders must give the same count.
TEST_P(DifferingPixels, CountsEveryPixelThatDiffersInAnyChannel) {
  cv::Mat a = picture(), b = picture();
  for (const auto& [at, value] : GetParam().changes) b.at<cv::Vec3b>(at) = value;
  EXPECT_EQ(differingPixels(a, b), GetParam().differing);
  EXPECT_EQ(differingPixels(b, a), GetParam().differing);
}

// Points are (x, y), so {7, 5} is the last pixel of the 8x6 picture, which a loop ending one row
// or column early would miss.
INSTANTIATE_TEST_SUITE_P(
    Cases, DifferingPixels,
    ::testing::Values(
        DifferenceCase{"same", {}, 0},
        DifferenceCase{"blue_by_one", {{{0, 0}, {91, 90, 90}}}, 1},
        DifferenceCase{"red_only_last_pixel", {{{7, 5}, {90, 90, 0}}}, 1},
        DifferenceCase{"two_pixels_all_channels",
                       {{{3, 2}, {0, 0, 0}}, {{4, 2}, {255, 255, 255}}}, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// 8x6 and 6x8 both hold 48 pixels, so comparing totals would not tell them apart.
TEST(ImageDifference, PicturesOfOtherSizesAreNotCompared) {
  EXPECT_FALSE(differingPixels(picture({8, 6}), picture({6, 8})));
  EXPECT_FALSE(meanDifference(picture({8, 6}), picture({8, 5})));
}

TEST(ImageDifference, MeanDifferenceIsAFractionOfFullScaleOverAllChannels) {
  cv::Mat a = picture(), b = picture();
  EXPECT_DOUBLE_EQ(*meanDifference(a, b), 0.0);
  // One channel of every pixel 51 levels off: a third of 51/255.
  b.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[1] = 90 + 51; });
  EXPECT_NEAR(*meanDifference(a, b), 51.0 / 255 / 3, 1e-9);
}

// The three near misses are one level off in one channel each, so two of the five changed pixels
// count.
TEST(ImageDifference, OnlyTheExactMarkingGreenCounts) {
  cv::Mat bgr = picture();
  bgr.at<cv::Vec3b>(0, 0) = {0, 255, 0};
  bgr.at<cv::Vec3b>(1, 1) = {0, 255, 0};
  bgr.at<cv::Vec3b>(2, 2) = {1, 255, 0};
  bgr.at<cv::Vec3b>(3, 3) = {0, 254, 0};
  bgr.at<cv::Vec3b>(4, 4) = {0, 255, 1};
  EXPECT_EQ(pureGreenPixels(bgr), 2);
  EXPECT_EQ(pureGreenPixels(picture()), 0);
}

}  // namespace
}  // namespace quillo::tools

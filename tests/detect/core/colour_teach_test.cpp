#include "detect/core/colour_teach.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/core/frame_report.h"
#include "tests/support/recognition_scene.h"
#include "tools/make_surface_scene/surface_scene.h"

namespace quillo::detect {
namespace {

using surfaces::Surface;

struct Scene {
  cv::Mat picture;
  cv::Rect sign;
};

Scene signOn(Surface surface, unsigned seed, cv::Point corner) {
  const cv::Mat& silhouette = testing::arrowTemplate().image;
  Scene scene{surfaces::surfacePicture(surface, {640, 480}, seed), cv::Rect(corner, silhouette.size())};
  surfaces::paintSign(scene.picture, silhouette > 0, corner);
  surfaces::addCameraNoise(scene.picture, seed);
  return scene;
}

std::vector<cv::Rect> matchesWith(const ColourBox& box, const cv::Mat& picture) {
  ThresholdTable table{};
  fillThresholdTable(box, table);
  FrameProcessor processor;
  const FrameReporter reporter(testing::arrowTemplate(), {});
  FrameReport report;
  Image frame{picture.clone()};
  processAndReport(processor, frame, table, reporter, report);
  std::vector<cv::Rect> boxes;
  for (const Match& m : report.matches) boxes.push_back(m.box);
  return boxes;
}

// Within a pixel or two of the painted sign, as its blended edges fall.
bool nearly(const cv::Rect& found, const cv::Rect& sign) {
  return std::abs(found.x - sign.x) <= 2 && std::abs(found.y - sign.y) <= 2 &&
         std::abs(found.br().x - sign.br().x) <= 2 && std::abs(found.br().y - sign.br().y) <= 2;
}

cv::Vec3b yCrCbOf(const cv::Scalar& bgr) {
  cv::Mat pixel(1, 1, CV_8UC3, bgr), out;
  cv::cvtColor(pixel, out, cv::COLOR_BGR2YCrCb);
  return out.at<cv::Vec3b>(0, 0);
}

// The surfaces the window's box takes in with the sign: taught from one
// picture, by the reddest region or by a point on the sign, the box finds
// the sign in other pictures of the surface, at other places, and takes in
// little of the surface.
TEST(ColourTeach, TheTaughtBoxSetsASignApartFromItsSurface) {
  for (const Surface surface : surfaces::allSurfaces()) {
    SCOPED_TRACE(surfaces::surfaceName(surface));
    const Scene lesson = signOn(surface, 1, {272, 205});
    ASSERT_TRUE(matchesWith(windowColourBox(), lesson.picture).empty()) << "the window finds it already";
    const cv::Point onSign(lesson.sign.x + lesson.sign.width / 2, lesson.sign.y + lesson.sign.height / 2);
    for (const std::optional<cv::Point> at : {std::optional<cv::Point>{}, std::optional(onSign)}) {
      const TaughtColour taught = teachColour(lesson.picture, at);
      ASSERT_TRUE(taught.ok) << taught.problem;
      EXPECT_TRUE(nearly(taught.region, lesson.sign)) << taught.region;
      EXPECT_LT(taught.restShare, kWideShare);
      EXPECT_FALSE(taught.wide());
      for (const unsigned seed : {2u, 3u, 4u}) {
        const Scene test = signOn(surface, seed, {40 + 150 * static_cast<int>(seed - 2), 60 + 90 * static_cast<int>(seed - 2)});
        const std::vector<cv::Rect> found = matchesWith(taught.box, test.picture);
        ASSERT_EQ(found.size(), 1u) << colourBoxText(taught.box) << " seed " << seed;
        EXPECT_TRUE(nearly(found[0], test.sign)) << found[0] << " for " << test.sign;
      }
    }
  }
}

// Pointing at the surface teaches the surface: its own colour is inside the
// box, the sign's is not.
TEST(ColourTeach, APointTeachesTheRegionUnderIt) {
  const Scene scene = signOn(Surface::Cardboard, 1, {272, 205});
  const TaughtColour taught = teachColour(scene.picture, cv::Point(30, 30));
  ASSERT_TRUE(taught.ok) << taught.problem;
  const cv::Vec3b cardboard = yCrCbOf(cv::Scalar(110, 160, 200)), red = yCrCbOf(surfaces::kSignRed);
  EXPECT_TRUE(insideBox(taught.box, cardboard.val)) << colourBoxText(taught.box);
  EXPECT_FALSE(insideBox(taught.box, red.val)) << colourBoxText(taught.box);
  EXPECT_GT(taught.regionPixels, 640 * 480 * 9 / 10);
}

// A patch of the sign's own red elsewhere cannot be kept out: the share it
// takes is told, and the box is wide; its margin is the one taught without
// the patch, which is none of the margin's doing.
TEST(ColourTeach, ABoxThatTakesMuchOfTheRestIsWide) {
  Scene scene = signOn(Surface::Oak, 1, {272, 205});
  const TaughtColour alone = teachColour(scene.picture, cv::Point(320, 240));
  cv::rectangle(scene.picture, cv::Rect(20, 20, 120, 110), surfaces::kSignRed, cv::FILLED);
  const TaughtColour taught = teachColour(scene.picture, cv::Point(320, 240));
  ASSERT_TRUE(taught.ok) << taught.problem;
  EXPECT_EQ(colourBoxText(taught.box), colourBoxText(alone.box));
  EXPECT_TRUE(nearly(taught.region, scene.sign)) << taught.region;
  const double patchShare = 120.0 * 110.0 / (640.0 * 480.0 - static_cast<double>(taught.regionPixels));
  EXPECT_NEAR(taught.restShare, patchShare, 0.2 * patchShare);
  EXPECT_TRUE(taught.wide());
  // Without a point the largest red region is the patch.
  const TaughtColour largest = teachColour(scene.picture, std::nullopt);
  ASSERT_TRUE(largest.ok);
  EXPECT_TRUE(nearly(largest.region, cv::Rect(20, 20, 120, 110))) << largest.region;
}

TEST(ColourTeach, WhatCannotBeTaughtSaysWhy) {
  const cv::Mat grey = testing::greyScene(200, 100);
  const Scene scene = signOn(Surface::Skin, 1, {50, 50});
  const struct {
    cv::Mat picture;
    std::optional<cv::Point> at;
    const char* words;
  } cases[] = {
      {grey, std::nullopt, "no red region"},
      {cv::Mat(), std::nullopt, "not an 8-bit colour picture"},
      {cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), std::nullopt, "not an 8-bit colour picture"},
      {scene.picture, cv::Point(640, 10), "lies outside the 640x480 picture"},
      {scene.picture, cv::Point(-1, 10), "lies outside"},
  };
  for (const auto& c : cases) {
    const TaughtColour taught = teachColour(c.picture, c.at);
    EXPECT_FALSE(taught.ok);
    EXPECT_NE(taught.problem.find(c.words), std::string::npos) << taught.problem;
  }
  // What is printed: the option first, then the share.
  const TaughtColour taught = teachColour(scene.picture, std::nullopt);
  const std::string text = taughtColourText(taught);
  EXPECT_EQ(text.rfind("--colour " + colourBoxText(taught.box) + "\n", 0), 0u) << text;
  EXPECT_NE(text.find("of the rest of the picture"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillo::detect

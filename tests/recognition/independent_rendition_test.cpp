// The program's frame processing against a plain-OpenCV rendition of every
// step, written without the project's code, on scenes that stress where a
// fast path could go wrong: borders, shared boxes, odd sizes, overlaps.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/entry_points.h"
#include "tests/support/opencv_rendition.h"

namespace quillo {
namespace {

const cv::Mat& templ() {
  static const cv::Mat loaded = cv::imread(QUILLO_TEMPLATE_SOURCE, cv::IMREAD_GRAYSCALE);
  return loaded;
}

cv::Mat grainy(int width, int height, unsigned seed) {
  cv::Mat scene(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(scene, cv::RNG::UNIFORM, 90, 160);
  return scene;
}

// Paints silhouette in colour with its corner at `at`, clipped to the scene.
void paint(cv::Mat& scene, const cv::Mat& silhouette, cv::Point at,
           cv::Scalar colour = cv::Scalar(0, 0, 255)) {
  const cv::Rect where = cv::Rect(at, silhouette.size()) & cv::Rect({}, scene.size());
  if (where.empty()) return;
  scene(where).setTo(colour, silhouette(where - at));
}

cv::Mat scaled(const cv::Mat& silhouette, double factor) {
  cv::Mat out;
  cv::resize(silhouette, out, {}, factor, factor, cv::INTER_NEAREST);
  return out;
}

cv::Mat mirrored(const cv::Mat& silhouette) {
  cv::Mat out;
  cv::flip(silhouette, out, 1);
  return out;
}

struct Scene {
  const char* name;
  std::function<cv::Mat()> make;
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"arrows in every corner", [] {
         cv::Mat s = grainy(320, 240, 1);
         const cv::Size t = templ().size();
         for (const cv::Point at : {cv::Point(0, 0), cv::Point(320 - t.width, 0),
                                    cv::Point(0, 240 - t.height),
                                    cv::Point(320 - t.width, 240 - t.height)}) {
           paint(s, templ(), at);
         }
         return s;
       }},
      {"arrows cut by every border", [] {
         cv::Mat s = grainy(300, 220, 2);
         const cv::Size t = templ().size();
         for (const cv::Point at : {cv::Point(-9, 70), cv::Point(300 - t.width + 7, 60),
                                    cv::Point(100, -5), cv::Point(110, 220 - t.height + 4)}) {
           paint(s, templ(), at);
         }
         return s;
       }},
      {"a box that takes in other regions", [] {
         cv::Mat s = grainy(260, 200, 3);
         paint(s, templ(), {60, 50});
         // Specks inside the arrow's box, apart from it, and a bar through its edge.
         cv::rectangle(s, cv::Rect(64, 54, 3, 3), cv::Scalar(0, 0, 255), cv::FILLED);
         cv::rectangle(s, cv::Rect(140, 105, 4, 12), cv::Scalar(0, 0, 255), cv::FILLED);
         cv::rectangle(s, cv::Rect(150, 40, 30, 6), cv::Scalar(0, 0, 255), cv::FILLED);
         return s;
       }},
      {"overlapping marks", [] {
         cv::Mat s = grainy(360, 200, 4);
         const cv::Size t = templ().size();
         paint(s, templ(), {20, 40});
         paint(s, templ(), {20 + t.width + 1, 40 + t.height / 3});
         paint(s, templ(), {20 + 2 * t.width + 2, 40});
         return s;
       }},
      {"odd height, an arrow across the mid-line", [] {
         cv::Mat s = grainy(241, 181, 5);
         paint(s, templ(), {70, 90 - templ().rows / 2});
         return s;
       }},
      {"one row", [] {
         cv::Mat s = grainy(200, 1, 6);
         s.colRange(40, 160).setTo(cv::Scalar(0, 0, 255));
         return s;
       }},
      {"smaller than the filter's reach", [] {
         cv::Mat s(2, 3, CV_8UC3, cv::Scalar(0, 0, 255));
         s.at<cv::Vec3b>(1, 1) = {120, 130, 140};
         return s;
       }},
      {"a single red pixel", [] { return cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 255)); }},
      {"sizes, mirrors and near-red colours", [] {
         cv::Mat s = grainy(640, 480, 7);
         paint(s, templ(), {10, 10});
         paint(s, scaled(templ(), 1.25), {150, 20});
         paint(s, scaled(templ(), 2.0), {330, 10});
         paint(s, mirrored(templ()), {20, 200});
         paint(s, templ(), {200, 220}, cv::Scalar(40, 30, 200));   // darker red
         paint(s, templ(), {330, 300}, cv::Scalar(90, 60, 230));   // near the box's edge
         paint(s, templ(), {480, 330}, cv::Scalar(0, 255, 0));     // green: never red
         return s;
       }},
      {"speckle over arrows", [] {
         cv::Mat s = grainy(400, 300, 8);
         cv::Mat speckle(s.size(), CV_8U);
         cv::RNG(9).fill(speckle, cv::RNG::UNIFORM, 0, 100);
         s.setTo(cv::Scalar(0, 0, 255), speckle < 3);
         paint(s, templ(), {40, 40});
         paint(s, templ(), {220, 150});
         return s;
       }},
  };
  return all;
}

// The rendition on one thread: it need not be fast, and OpenCV's worker
// pool synchronises where ThreadSanitizer cannot see it.
cv::Mat reference(const cv::Mat& input) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat rendered = testing::renderWithOpenCV(input, templ());
  cv::setNumThreads(threads);
  return rendered;
}

class IndependentRendition : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PrepareRecognition().ok); }
  void TearDown() override {
    ReleaseWorkingImages();
    cv::setNumThreads(-1);
  }
};

TEST_P(IndependentRendition, EveryPixelIsWhatPlainOpenCVGives) {
  ASSERT_FALSE(templ().empty());
  cv::setNumThreads(GetParam());
  for (const Scene& scene : scenes()) {
    const cv::Mat input = scene.make();
    const cv::Mat expected = reference(input);
    Image frame{input.clone(), Origin::TopLeft};
    ReleaseWorkingImages();  // each scene has its own size
    ProcessFrame(frame);
    cv::Mat differs;
    cv::compare(frame.mat.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
    EXPECT_EQ(cv::countNonZero(differs), 0) << scene.name;
  }
}

// The rendition must see what the scenes are for: marks where arrows of the
// template's size stand, so equal pictures are not two blank ones.
TEST(IndependentRenditionScenes, MarkTheArrowsOfTheTemplatesSize) {
  for (const Scene& scene : scenes()) {
    if (std::string(scene.name) != "sizes, mirrors and near-red colours") continue;
    const cv::Mat marked = reference(scene.make());
    cv::Mat green;
    cv::inRange(marked, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
    EXPECT_GT(cv::countNonZero(green(cv::Rect(10, 10, templ().cols, templ().rows))), 1000);
    EXPECT_EQ(cv::countNonZero(green(cv::Rect(330, 10, 2 * templ().cols, 2 * templ().rows))), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, IndependentRendition, ::testing::Values(1, 4),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

}  // namespace
}  // namespace quillo

#include "detect/core/tolerant_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detect/core/frame_report.h"
#include "recognition/color_blobs.h"
#include "tests/support/recognition_scene.h"
#include "tools/make_template/arrow.h"
#include "tools/tolerant_scenes/tolerant_scenes.h"

namespace quillo::detect {
namespace {

using tools::View;
const cv::Scalar kBackground(90, 60, 40);
const cv::Scalar kRed(0, 0, 255);
constexpr double kFocal = 640;

const Template& arrow() { return testing::arrowTemplate(); }

const Template& flag() {
  static const Template made = [] {
    Template t;
    EXPECT_TRUE(makeTemplate(tools::drawOutline(tools::flagOutline(), 96), t).ok);
    return t;
  }();
  return made;
}

cv::Mat plainScene() { return cv::Mat(480, 640, CV_8UC3, kBackground); }

void paint(cv::Mat& scene, const tools::Outline& outline, View view) {
  tools::paintView(scene, outline, view, kFocal, kRed);
}

View at(double x, double y, double size, double turn = 0, double yaw = 0, double pitch = 0) {
  View v;
  v.centre = {x, y};
  v.size = size;
  v.turn = turn;
  v.yaw = yaw;
  v.pitch = pitch;
  return v;
}

struct Reported {
  FrameReport report;
  cv::Mat marked;
};

Reported reportOn(const cv::Mat& scene, const std::vector<LabelledTemplate>& templates,
                  ReportOptions options) {
  FrameProcessor processor;
  const FrameReporter reporter(templates, options);
  Image frame{scene.clone()};
  Reported out;
  processAndReport(processor, frame, testing::defaultTable(), reporter, out.report);
  out.marked = frame.mat;
  return out;
}

double angleBetween(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

const ReportOptions kNone{};
const ReportOptions kSize{false, false, true};
const ReportOptions kTurn{true, false};
const ReportOptions kSlant{false, false, true, 0, 0, true};  // a slant shrinks too
const ReportOptions kAll{true, false, true, 0, 0, true};

// One copy of the arrow as a camera sees it: found exactly with the options
// that relax what it needs, carrying those, and refused without them.
TEST(TolerantMatcher, FindsACopyWithWhatItNeedsRelaxed) {
  const double own = arrow().image.cols;
  const struct {
    const char* name;
    View view;
    ReportOptions needs;
    unsigned relaxed;
    double direction;
  } cases[] = {
      {"a third of the size", at(320, 240, own * 0.33), kSize, kRelaxedSize, 0},
      {"three times the size", at(320, 240, own * 3), kSize, kRelaxedSize, 0},
      {"turned 45 degrees", at(320, 240, own, 45), kTurn, kRelaxedTurn, 45},
      {"turned 130 degrees", at(320, 240, own * 1.5, 130), kTurn, kRelaxedTurn, 130},
      {"turned 310 degrees", at(320, 240, own, 310), kTurn, kRelaxedTurn, 310},
      {"yawed 50 degrees", at(320, 240, own, 0, 50), kSlant, kRelaxedSlant, 0},
      {"pitched 45 degrees", at(320, 240, own, 0, 0, 45), kSlant, kRelaxedSlant, 0},
      {"small, turned, on the floor", at(320, 240, own * 0.5, 240, 10, 55), kAll,
       kRelaxedSize | kRelaxedTurn | kRelaxedSlant, -1},
  };
  for (const auto& c : cases) {
    cv::Mat scene = plainScene();
    paint(scene, tools::arrowOutline(), c.view);
    const Reported window = reportOn(scene, {{"", arrow()}}, kNone);
    EXPECT_TRUE(window.report.matches.empty()) << c.name << ": the window takes it already";

    const Reported found = reportOn(scene, {{"", arrow()}}, c.needs);
    ASSERT_EQ(found.report.matches.size(), 1u) << c.name;
    const Match& m = found.report.matches[0];
    EXPECT_EQ(m.relaxed & c.relaxed, c.relaxed) << c.name << ": " << m.relaxed;
    EXPECT_EQ(m.relaxed & ~c.needs.tolerant().allowed(), 0u) << c.name;
    if (c.direction >= 0) {
      ASSERT_TRUE(m.direction) << c.name;
      EXPECT_LE(angleBetween(*m.direction, c.direction), 2.0) << c.name << ": " << *m.direction;
    }
    // The window's marks stay the window's.
    EXPECT_EQ(cv::norm(found.marked, window.marked, cv::NORM_INF), 0) << c.name;

    // Without any one of the options it needs, it is refused.
    for (const unsigned bit : {kRelaxedSize, kRelaxedTurn, kRelaxedSlant}) {
      if (!(m.relaxed & bit)) continue;
      ReportOptions fewer = c.needs;
      if (bit == kRelaxedSize) fewer.anySize = false;
      if (bit == kRelaxedTurn) fewer.anyTurn = false;
      if (bit == kRelaxedSlant) fewer.anySlant = false;
      if (!fewer.tolerant().relaxesAny()) continue;  // that is the window itself, above
      EXPECT_TRUE(reportOn(scene, {{"", arrow()}}, fewer).report.matches.empty())
          << c.name << " without " << relaxedWords(bit).front();
    }
  }
}

// The window's own copies need nothing relaxed, and --any-size=MIN:MAX
// keeps to its limits.
TEST(TolerantMatcher, TheWindowsCopiesNeedNothingAndScaleLimitsHold) {
  const double own = arrow().image.cols;
  cv::Mat scene = plainScene();
  paint(scene, tools::arrowOutline(), at(120, 120, own));
  paint(scene, tools::arrowOutline(), at(420, 300, own * 2.5));
  const Reported any = reportOn(scene, {{"", arrow()}}, kAll);
  ASSERT_EQ(any.report.matches.size(), 2u);
  EXPECT_EQ(any.report.matches[0].relaxed, 0u);
  EXPECT_NEAR(*any.report.matches[0].scale, 1.0, 0.05);
  EXPECT_EQ(any.report.matches[1].relaxed, unsigned(kRelaxedSize));
  EXPECT_NEAR(*any.report.matches[1].scale, 2.5, 0.1);

  const struct {
    double min, max;
    std::size_t matches;
  } limits[] = {{0.5, 2.0, 1}, {2.0, 3.0, 1}, {1.2, 2.2, 0}, {0.5, 3.0, 2}};
  for (const auto& l : limits) {
    ReportOptions limited = kSize;
    limited.minScale = l.min;
    limited.maxScale = l.max;
    EXPECT_EQ(reportOn(scene, {{"", arrow()}}, limited).report.matches.size(), l.matches)
        << l.min << ":" << l.max;
  }
}

// Plainly different red shapes, at sizes, turns and slants of their own,
// with every tolerant option on and both templates: none is taken.
TEST(TolerantMatcher, RefusesPlainlyDifferentShapes) {
  cv::RNG rng(77);
  for (int round = 0; round < 8; ++round) {
    cv::Mat scene = plainScene();
    for (int k = 0; k < 6; ++k) {
      const View v = at(110 + 210 * (k % 3), 120 + 240 * (k / 3), rng.uniform(40.0, 150.0),
                        rng.uniform(0.0, 360.0), rng.uniform(-45.0, 45.0), rng.uniform(-45.0, 45.0));
      paint(scene, tools::decoyOutline(tools::kDecoys[k], rng), v);
    }
    const Reported r = reportOn(scene, {{"arrow", arrow()}, {"flag", flag()}}, kAll);
    for (const Match& m : r.report.matches)
      ADD_FAILURE() << "round " << round << ": " << m.label << " at " << m.box;
  }
}

// Two templates in one pass: each copy carries its own label, whichever
// template comes first, and the window's marks are the first template's.
TEST(TolerantMatcher, SeveralTemplatesLabelEachCopy) {
  cv::Mat scene = plainScene();
  paint(scene, tools::arrowOutline(), at(160, 240, 120, 30, 20));
  paint(scene, tools::flagOutline(), at(480, 240, 80, 200, 0, 30));
  for (const bool arrowFirst : {true, false}) {
    std::vector<LabelledTemplate> templates{{"arrow", arrow()}, {"flag", flag()}};
    if (!arrowFirst) std::swap(templates[0], templates[1]);
    const Reported r = reportOn(scene, templates, kAll);
    ASSERT_EQ(r.report.matches.size(), 2u) << arrowFirst;
    EXPECT_EQ(r.report.matches[0].label, "arrow");
    EXPECT_EQ(r.report.matches[1].label, "flag");
  }
  // Without tolerant options, the window's checks per template: copies at
  // each template's own size, square-on.
  cv::Mat own = plainScene();
  paint(own, tools::arrowOutline(), at(160, 240, arrow().image.cols));
  paint(own, tools::flagOutline(), at(480, 240, flag().image.cols));
  const Reported r = reportOn(own, {{"arrow", arrow()}, {"flag", flag()}}, kNone);
  ASSERT_EQ(r.report.matches.size(), 2u);
  EXPECT_EQ(r.report.matches[0].label, "arrow");
  EXPECT_EQ(r.report.matches[1].label, "flag");
  EXPECT_EQ(r.report.matches[1].relaxed, 0u);
}

// The matcher measures the blob's own pixels: red filling the rest of a
// turned copy's box, three pixels apart from it, changes nothing.
TEST(TolerantMatcher, MeasuresTheBlobsOwnPixels) {
  cv::Mat scene = plainScene();
  paint(scene, tools::arrowOutline(), at(320, 240, 150, 45));
  const Reported alone = reportOn(scene, {{"", arrow()}}, kTurn);
  ASSERT_EQ(alone.report.matches.size(), 1u);
  const cv::Rect box = alone.report.matches[0].box;
  cv::Mat red, near;
  cv::inRange(scene, kRed, kRed, red);
  cv::dilate(red, near, cv::Mat(), {-1, -1}, 3);
  cv::Mat apart = cv::Mat::zeros(scene.size(), CV_8UC1);
  apart(box).setTo(255);
  apart.setTo(0, near);
  ASSERT_GT(cv::countNonZero(apart), box.area() / 4);
  scene.setTo(kRed, apart);
  const Reported crowded = reportOn(scene, {{"", arrow()}}, kTurn);
  ASSERT_EQ(crowded.report.matches.size(), 1u);
  EXPECT_EQ(crowded.report.matches[0].box, box);
}

TEST(TolerantMatcher, LabelsFromFileNames) {
  const struct {
    const char* path;
    const char* label;
  } cases[] = {{"signs/left-arrow.png", "left-arrow"}, {"flag.png", "flag"},
               {"/a.b/c.d.png", "c.d"},                {"noext", "noext"},
               {".hidden", ".hidden"}};
  for (const auto& c : cases) EXPECT_EQ(labelOfPath(c.path), c.label) << c.path;
}

}  // namespace
}  // namespace quillo::detect

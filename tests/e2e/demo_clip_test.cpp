// The demo clip as the build writes it: lossless, and recognised as it is
// meant to be, the template-sized red copies marked in every frame and
// nothing else.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/image/image.h"
#include "recognition/entry_points.h"
#include "tools/make_demo_clip/demo_scene.h"

namespace quillo {
namespace {

using demo::DemoScene;

class DemoClipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TemplateStatus loaded = PrepareRecognition();
    ASSERT_TRUE(loaded.ok) << loaded.message;
  }

  DemoClipTest() : scene(cv::imread(QUILLO_TEMPLATE, cv::IMREAD_GRAYSCALE)) {}

  DemoScene scene;
};

TEST_F(DemoClipTest, ReadsBackExactlyAtTheDemoFormat) {
  cv::VideoCapture clip(QUILLO_DEMO_CLIP, cv::CAP_FFMPEG);
  ASSERT_TRUE(clip.isOpened());
  EXPECT_EQ(clip.get(cv::CAP_PROP_FPS), 25.0);
  cv::Mat got;
  int frames = 0;
  while (clip.read(got)) {
    ASSERT_LT(frames, DemoScene::kFrames);
    ASSERT_EQ(got.size(), cv::Size(640, 480));
    ASSERT_EQ(cv::norm(got, scene.frame(frames), cv::NORM_INF), 0)
        << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(frames, DemoScene::kFrames);
}

TEST_F(DemoClipTest, EveryFrameMarksTheTemplateSizedCopiesAndNothingElse) {
  const cv::Rect silhouetteBox = cv::boundingRect(scene.silhouette());
  for (int i = 0; i < DemoScene::kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    Image frame{scene.frame(i)};
    ProcessFrame(frame);
    const cv::Mat& out = frame.mat;

    cv::Mat painted(out.size(), CV_8UC1, cv::Scalar(0));  // where the paint goes
    cv::Mat allowed(out.size(), CV_8UC1, cv::Scalar(0));  // paint and box
    for (const cv::Rect& copy : scene.ownSizeCopies(i)) {
      painted(copy).setTo(255, scene.silhouette());
      const cv::Rect blob = silhouetteBox + copy.tl();
      cv::rectangle(allowed, blob - cv::Point(3, 3) + cv::Size(6, 6),
                    cv::Scalar(255), cv::FILLED);
      // The cyan box runs one pixel outside the blob on every side.
      for (const cv::Point p :
           {cv::Point(blob.x + blob.width / 2, blob.y - 1),
            cv::Point(blob.x + blob.width / 2, blob.y + blob.height),
            cv::Point(blob.x - 1, blob.y + blob.height / 2),
            cv::Point(blob.x + blob.width, blob.y + blob.height / 2)}) {
        const cv::Vec3b c = out.at<cv::Vec3b>(p);
        EXPECT_TRUE(c[0] > 200 && c[1] > 200 && c[2] < 80)
            << "no cyan box at " << p << ": " << c;
      }
    }

    // Every silhouette pixel is painted; the anti-aliased box may tint the
    // blue of those on the blob's edge.
    cv::Mat green;
    cv::inRange(out, cv::Scalar(0, 255, 0), cv::Scalar(255, 255, 0), green);
    EXPECT_EQ(cv::countNonZero(painted & ~green), 0) << "unpainted copy pixels";
    cv::inRange(out, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
    EXPECT_EQ(cv::countNonZero(green & ~painted), 0)
        << "paint off the copies' silhouettes";

    // Nothing in the scene has a green above 200 but the marks.
    cv::Mat marks;
    cv::extractChannel(out, marks, 1);
    marks = marks > 200;
    marks.setTo(0, allowed);
    EXPECT_EQ(cv::countNonZero(marks), 0) << "marks outside the copies";
  }
}

}  // namespace
}  // namespace quillo

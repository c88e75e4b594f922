#include "platform/camera/core/file_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_media.h"

namespace quillo::camera {
namespace {

using testing::TempFolder;

struct ConversionCase {
  const char* name;
  cv::Mat picture;
  cv::Vec3b expected;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

cv::Mat filled(int type, cv::Scalar value) {
  return cv::Mat(3, 5, type, value);
}

class ToBgr8Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToBgr8Test, GivesEightBitBgr) {
  const cv::Mat bgr = toBgr8(GetParam().picture);
  ASSERT_EQ(bgr.type(), CV_8UC3);
  ASSERT_EQ(bgr.size(), GetParam().picture.size());
  EXPECT_EQ(bgr.at<cv::Vec3b>(2, 4), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ToBgr8Test,
    ::testing::Values(
        ConversionCase{"grey", filled(CV_8UC1, {90}), {90, 90, 90}},
        ConversionCase{"grey16", filled(CV_16UC1, {65535}), {255, 255, 255}},
        ConversionCase{"bgr16", filled(CV_16UC3, {257 * 10, 257 * 20, 257 * 30}),
                       {10, 20, 30}},
        ConversionCase{"opaque", filled(CV_8UC4, {10, 20, 200, 255}), {10, 20, 200}},
        ConversionCase{"transparent", filled(CV_8UC4, {10, 20, 200, 0}), {0, 0, 0}},
        ConversionCase{"halfAlpha", filled(CV_8UC4, {100, 0, 200, 128}), {50, 0, 100}},
        ConversionCase{"greyAlpha", filled(CV_8UC2, {200, 255}), {200, 200, 200}},
        ConversionCase{"bgra16", filled(CV_16UC4, {0, 65535, 0, 65535}), {0, 255, 0}},
        ConversionCase{"float", filled(CV_32FC3, {1.0, 0.5, 0.0}), {255, 128, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CentreCropTest, KeepsTheAspectOfTheRequestedSize) {
  EXPECT_EQ(centreCrop({1280, 720}, {640, 480}), cv::Rect(160, 0, 960, 720));
  EXPECT_EQ(centreCrop({640, 480}, {1280, 720}), cv::Rect(0, 60, 640, 360));
  EXPECT_EQ(centreCrop({640, 480}, {320, 240}), cv::Rect(0, 0, 640, 480));
  EXPECT_EQ(centreCrop({1, 1000}, {1000, 1}), cv::Rect(0, 499, 1, 1));
}

class FileSourceTest : public ::testing::Test {
 protected:
  std::vector<cv::Mat> grabFrames(FileSource& source, int count) {
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    for (int i = 0; i < count; ++i) {
      const GrabResult result = source.grab(frame, stop);
      if (result.status != GrabStatus::Frame) break;
      frames.push_back(frame.clone());
    }
    return frames;
  }

  TempFolder folder;
  StopSignal stop;
};

TEST_F(FileSourceTest, StillImageIsRepeatedAtTheRequestedSize) {
  cv::Mat picture(60, 80, CV_16UC4, cv::Scalar(0, 0, 65535, 65535));
  FileSource source(testing::writeStill(folder.file("red.png"), picture));
  ASSERT_EQ(source.problem(), "");
  EXPECT_EQ(source.name(), "red.png");
  ASSERT_EQ(source.open({40, 30, 200}), "");
  const auto frames = grabFrames(source, 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const cv::Mat& frame : frames) {
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.size(), cv::Size(40, 30));
    EXPECT_EQ(frame.at<cv::Vec3b>(15, 20), cv::Vec3b(0, 0, 255));
  }
}

class ClipTest : public FileSourceTest,
                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ClipTest, LosslessClipPlaysInOrderAndLoops) {
  const std::string path = folder.file(std::string("clip.") + GetParam());
  if (!testing::writeClip(path, 4, {32, 24})) GTEST_SKIP() << "no FFV1 writer";
  FileSource source(path);
  ASSERT_EQ(source.problem(), "");
  ASSERT_EQ(source.open({32, 24, 500}), "");
  const auto frames = grabFrames(source, 9);
  ASSERT_EQ(frames.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    const cv::Scalar c = testing::clipColour(i % 4);
    EXPECT_EQ(frames[i].at<cv::Vec3b>(10, 10),
              cv::Vec3b(uchar(c[0]), uchar(c[1]), uchar(c[2])))
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ClipTest, ::testing::Values("avi", "mkv"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(FileSourceTest, ImageSequencePlaysItsFiles) {
  for (int i = 0; i < 3; ++i)
    testing::writeStill(folder.file("seq_" + std::to_string(i) + ".png"),
                        cv::Mat(10, 10, CV_8UC3, testing::clipColour(i)));
  FileSource source(folder.file("seq_%d.png"));
  ASSERT_EQ(source.problem(), "");
  ASSERT_EQ(source.open({10, 10, 500}), "");
  const auto frames = grabFrames(source, 4);
  ASSERT_EQ(frames.size(), 4u);
  const cv::Scalar c = testing::clipColour(1);
  EXPECT_EQ(frames[1].at<cv::Vec3b>(5, 5),
            cv::Vec3b(uchar(c[0]), uchar(c[1]), uchar(c[2])));
}

TEST_F(FileSourceTest, UnreadableFilesAreReportedNotOpened) {
  std::FILE* junk = std::fopen(folder.file("junk.avi").c_str(), "w");
  std::fputs("not a video", junk);
  std::fclose(junk);
  for (const std::string& path : {folder.file("missing.png"), folder.file("junk.avi")}) {
    FileSource source(path);
    EXPECT_NE(source.problem(), "") << path;
    const std::string message = source.open({640, 480, 25});
    EXPECT_NE(message.find(path), std::string::npos) << message;
  }
}

class BrokenClipTest : public FileSourceTest,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(BrokenClipTest, ClipDeletedOrEmptiedWhilePlayingEndsCapture) {
  const std::string path = folder.file("gone.avi");
  if (!testing::writeClip(path, 3, {16, 16})) GTEST_SKIP() << "no FFV1 writer";
  FileSource source(path);
  ASSERT_EQ(source.open({16, 16, 500}), "");
  if (GetParam())
    std::filesystem::remove(path);
  else
    std::filesystem::resize_file(path, 0);
  cv::Mat frame;
  GrabResult result;
  for (int i = 0; i < 10 && result.status == GrabStatus::Frame; ++i)
    result = source.grab(frame, stop);
  EXPECT_EQ(result.status, GrabStatus::Failed);
  EXPECT_NE(result.message.find("Camera disconnected"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenClipTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "deleted" : "emptied");
                         });

TEST_F(FileSourceTest, FramesComeAtAboutTheRequestedRate) {
  FileSource source(testing::writeStill(folder.file("still.png"),
                                        cv::Mat(8, 8, CV_8UC3, cv::Scalar(1))));
  ASSERT_EQ(source.open({8, 8, 50}), "");
  const auto begun = std::chrono::steady_clock::now();
  grabFrames(source, 26);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  // 25 periods of 20 ms; generous bounds, only to catch a wrong rate.
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 3.0);
}

TEST_F(FileSourceTest, OffersItsOwnSizeAndTheCommonSmallerOnes) {
  FileSource source(testing::writeStill(folder.file("big.png"),
                                        cv::Mat(500, 700, CV_8UC3, cv::Scalar(1))));
  std::vector<std::pair<int, int>> sizes;
  for (const SizeOption& option : source.sizeOptions(0)) {
    sizes.emplace_back(option.width, option.height);
    EXPECT_FALSE(option.rates.empty());
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{700, 500}, {640, 480}, {320, 240}}));
}

TEST(CameraFilesTest, EnvironmentListSkipsEmptyEntries) {
  ::setenv("QUILLO_CAMERA_FILES", "/a/b.avi::/c d.png:", 1);
  EXPECT_EQ(cameraFilesFromEnvironment(),
            (std::vector<std::string>{"/a/b.avi", "/c d.png"}));
  ::unsetenv("QUILLO_CAMERA_FILES");
  EXPECT_TRUE(cameraFilesFromEnvironment().empty());
}

}  // namespace
}  // namespace quillo::camera

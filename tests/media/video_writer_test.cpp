#include "platform/media/video_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "platform/media/video_file.h"
#include "tests/support/temp_folder.h"

namespace quillo::media {
namespace {

using namespace std::chrono_literals;
using quillo::testing::TempFolder;

// Random pictures at odd, even and degenerate sizes, read back by our own
// reader: every channel in its place.
TEST(LosslessVideoWriterTest, EveryPixelOfEverySizeComesBack) {
  cv::RNG rng(7);
  std::vector<cv::Size> sizes = {{1, 1}, {1, 64}, {64, 1}, {2, 2}, {3, 2}, {15, 16}, {16, 15},
                                 {16, 16}, {17, 17}, {641, 481}, {97, 71}};
  for (int i = 0; i < 6; ++i) sizes.emplace_back(rng.uniform(1, 300), rng.uniform(1, 300));
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const TempFolder dir;
    const std::string path = dir.file("v.mkv");
    std::vector<cv::Mat> pictures(3);
    LosslessVideoWriter writer;
    ASSERT_EQ(writer.create(path), "");
    ASSERT_EQ(writer.start(size, 25), "");
    for (cv::Mat& picture : pictures) {
      picture.create(size, CV_8UC3);
      rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
      ASSERT_EQ(writer.write(picture), "");
    }
    ASSERT_EQ(writer.finish(), "");
    VideoFile video;
    ASSERT_TRUE(video.open(path, 30s));
    cv::Mat got;
    for (const cv::Mat& picture : pictures) {
      ASSERT_TRUE(video.read(got));
      ASSERT_EQ(got.size(), size);
      EXPECT_EQ(cv::norm(got, picture, cv::NORM_INF), 0);
    }
    EXPECT_FALSE(video.read(got));
    EXPECT_NEAR(video.fps(), 25, 1e-6);
  }
}

// A full disk, as a file-size limit gives it: the failing write is said
// with its reason, not passed over.
TEST(LosslessVideoWriterTest, AWriteThatFailsSaysWhy) {
  const TempFolder dir;
  cv::Mat noise(480, 640, CV_8UC3);
  cv::randu(noise, 0, 256);
  LosslessVideoWriter writer;
  ASSERT_EQ(writer.create(dir.file("v.mkv")), "");
  ASSERT_EQ(writer.start(noise.size(), 25), "");
  // The limit only while this video is written; a larger file then fails
  // with EFBIG, the signal it would send set aside.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit limit{64 * 1024, before.rlim_max};
  void (*const signalBefore)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string problem;
  int frames = 0;
  for (; frames < 50 && problem.empty(); ++frames) problem = writer.write(noise);
  if (problem.empty()) problem = writer.finish();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, signalBefore);
  EXPECT_NE(problem.find("File too large"), std::string::npos) << problem;
  EXPECT_LT(frames, 50) << "the failure was seen only at the end";
}

}  // namespace
}  // namespace quillo::media

#include "platform/media/video_file.h"

#include <sched.h>

#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tests/camera/test_media.h"

namespace quillo::media {
namespace {

using namespace std::chrono_literals;
using quillo::testing::TempFolder;

// The source clip made again by ffmpeg with `args`; empty when it fails.
std::string transcode(const std::string& source, const std::string& out, const std::string& args) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -i '" + source + "' " + args + " '" + out + "'";
  return std::system(command.c_str()) == 0 ? out : std::string();
}

// The MP4 track's display matrix set to a quarter turn clockwise, as a
// phone held upright records it (this ffmpeg cannot write one).
bool turnMp4(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t box = bytes.find("tkhd");
  if (box == std::string::npos || bytes[box + 4] != 0) return false;  // version 0 only
  // After version and flags, four times, an id, a reserved word, a
  // duration, two reserved words, layer, group, volume and padding.
  const std::size_t matrix = box + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 8;
  const std::uint32_t quarterTurn[9] = {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    for (int b = 0; b < 4; ++b) bytes[matrix + 4 * i + b] = char(quarterTurn[i] >> (24 - 8 * b));
  file.seekp(0);
  file.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(file);
}

struct Encoding {
  const char* name;
  const char* file;
  const char* args;
  cv::Size picture;  // as it is to be seen
  bool turned = false;
};

// From a 64x48 source clip of 12 frames.
const Encoding kEncodings[] = {
    {"H264Mp4", "clip.mp4", "-c:v libx264 -pix_fmt yuv420p -g 4 -bf 2", {64, 48}},
    {"H264Matroska", "clip.mkv", "-c:v libx264 -pix_fmt yuv420p", {64, 48}},
    {"H264FullChroma", "clip.mkv", "-c:v libx264 -pix_fmt yuv444p", {64, 48}},
    {"HuffYuv", "clip.avi", "-c:v huffyuv", {64, 48}},
    {"RawBgr", "clip.avi", "-c:v rawvideo -pix_fmt bgr24", {64, 48}},
    {"Mjpeg", "clip.avi", "-c:v mjpeg -q:v 3", {64, 48}},
    {"OddSize", "clip.mkv", "-c:v ffv1 -vf crop=37:23:0:0", {37, 23}},
    {"TurnedByThePhone", "clip.mp4", "-c:v libx264 -pix_fmt yuv420p", {48, 64}, true},
};

class VideoFileEncodingTest : public ::testing::TestWithParam<Encoding> {};

// OpenCV's reader is the reference: the same pictures and counts.
TEST_P(VideoFileEncodingTest, GivesWhatOpenCVsReaderGives) {
  const Encoding& e = GetParam();
  TempFolder folder;
  const std::string source = folder.file("source.mkv");
  ASSERT_TRUE(testing::writeNoiseClip(source, 12, {64, 48})) << "no FFV1 writer";
  const std::string clip = transcode(source, folder.file(e.file), e.args);
  ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
  if (e.turned) {
    ASSERT_TRUE(turnMp4(clip));
  }

  cv::VideoCapture reference(clip, cv::CAP_FFMPEG);
  ASSERT_TRUE(reference.isOpened());
  // OpenCV 4.6 turns quarter turns the wrong way (upside down against
  // ffmpeg and players): the reference is its unturned picture, turned.
  if (e.turned) reference.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
  VideoFile ours;
  ASSERT_TRUE(ours.open(clip, 5s));
  EXPECT_DOUBLE_EQ(ours.fps(), reference.get(cv::CAP_PROP_FPS));
  EXPECT_DOUBLE_EQ(ours.declaredFrames(), reference.get(cv::CAP_PROP_FRAME_COUNT));
  int frames = 0;
  cv::Mat mine, theirs;
  while (ours.read(mine)) {
    ASSERT_TRUE(reference.read(theirs)) << "frame " << frames << " is one too many";
    if (e.turned) cv::rotate(theirs, theirs, cv::ROTATE_90_CLOCKWISE);
    ASSERT_EQ(mine.size(), e.picture);
    ASSERT_EQ(mine.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(mine, theirs, cv::NORM_INF), 0) << "frame " << frames;
    // Its own time (Matroska keeps whole ms), where OpenCV's reader says 0
    // for frame-threaded codecs.
    EXPECT_NEAR(ours.positionMs(), frames * 1000.0 / 30, 0.5) << "frame " << frames;
    ++frames;
  }
  EXPECT_FALSE(reference.read(theirs)) << "ours ended early, after " << frames;
  EXPECT_EQ(frames, 12);
  EXPECT_FALSE(ours.read(mine)) << "the end stays the end";
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoFileEncodingTest, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

class VideoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = folder_.file("clip.mkv");
    if (!testing::writeNoiseClip(clip_, 3, {64, 48})) GTEST_SKIP() << "no FFV1 writer";
  }
  TempFolder folder_;
  std::string clip_;
};

// FFmpeg reads many more formats than the gate lets through; a file is
// read only as the container its first bytes say it is.
TEST_F(VideoFileTest, OpensOnlyTheContainersTheGateKnows) {
  const std::string ts = transcode(clip_, folder_.file("clip.ts"), "-c:v mpeg2video -f mpegts");
  const std::string y4m = transcode(clip_, folder_.file("clip.y4m"), "-pix_fmt yuv420p -f yuv4mpegpipe");
  ASSERT_FALSE(ts.empty());
  ASSERT_FALSE(y4m.empty());
  std::ofstream(folder_.file("text.avi")) << "not a video\n";
  // The same Matroska bytes under a name that says otherwise: still read.
  const std::string renamed = transcode(clip_, folder_.file("renamed.avi"), "-c copy -f matroska");
  ASSERT_FALSE(renamed.empty());

  for (const std::string& refused : {ts, y4m, folder_.file("text.avi"), folder_.file("none.mkv")}) {
    VideoFile video;
    ASSERT_FALSE(video.open(refused, 5s)) << refused;
    cv::Mat picture;
    EXPECT_FALSE(video.read(picture)) << refused;
  }
  VideoFile video;
  ASSERT_TRUE(video.open(renamed, 5s));
  cv::Mat picture;
  EXPECT_TRUE(video.read(picture));
}

TEST_F(VideoFileTest, RefusesPicturesPastTheLimitsBeforeConvertingThem) {
  struct Case {
    VideoLimits limits;
    bool refused;
  };
  const Case cases[] = {{{64, 64 * 48}, false}, {{63, 0}, true}, {{0, 64 * 48 - 1}, true}, {{}, false}};
  for (const Case& c : cases) {
    VideoFile video;
    ASSERT_TRUE(video.open(clip_, 5s, c.limits));
    cv::Mat picture;
    EXPECT_EQ(video.read(picture), !c.refused) << c.limits.side << " " << c.limits.pixels;
    EXPECT_EQ(video.refusedSize(), c.refused ? cv::Size(64, 48) : cv::Size()) << c.limits.side;
    EXPECT_EQ(picture.empty(), c.refused);
  }
}

// OpenCV 4.6 started a thread per online processor, whatever the
// affinity: 16 on 2 allowed cores, each holding its own pictures.
TEST_F(VideoFileTest, DecoderThreadsFollowTheProcessorsAllowed) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  std::vector<int> firstCpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && int(firstCpus.size()) < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) firstCpus.push_back(cpu);

  struct Case {
    int cpus;  // the first this many allowed; 0: all
    int most;
    int threads;
  };
  const Case cases[] = {{1, 8, 1}, {0, 8, std::min(allowed, 8)}, {0, 1, 1},
                        {2, 8, std::min(allowed, 2)}};
  for (const Case& c : cases) {
    // On a thread of its own: affinity is per thread.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      if (c.cpus == 0) set = all;
      for (int i = 0; i < c.cpus && i < int(firstCpus.size()); ++i) CPU_SET(firstCpus[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      EXPECT_EQ(decoderThreadsAllowed(c.most), c.threads) << c.cpus << " " << c.most;
      // A small picture: as many as FFmpeg would start on the processors allowed.
      const int cpus = c.cpus == 0 ? allowed : std::min(c.cpus, allowed);
      VideoFile video;
      ASSERT_TRUE(video.open(clip_, 5s));
      EXPECT_EQ(video.decoderThreads(), std::min(cpus + 1, 16)) << c.cpus;
    }).join();
  }
}

// 30 pictures of 64×64, then 4 of 4096×2160 that only the pictures say
// (H.264 with its parameters in every key frame): a decoder given threads
// for 64×64 would hold more than its budget at 4K.
TEST_F(VideoFileTest, PicturesThatGrowPartWayComeOnceEachInOrderWithinTheBudget) {
  const std::string codec = "-c:v libx264 -preset ultrafast -x264-params repeat-headers=1 -pix_fmt yuv420p";
  const std::string small = transcode(clip_, folder_.file("small.mkv"),
                                      "-vf loop=loop=9:size=3,scale=64:64 -frames:v 30 " + codec);
  const std::string large = transcode(clip_, folder_.file("large.mkv"),
                                      "-vf loop=loop=1:size=3,scale=4096:2160 -frames:v 4 " + codec);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  std::ofstream(folder_.file("parts.txt")) << "file '" << small << "'\nfile '" << large << "'\n";
  const std::string grown = folder_.file("grown.mkv");
  const std::string join = "ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + folder_.file("parts.txt") +
                           "' -c copy '" + grown + "'";
  ASSERT_EQ(std::system(join.c_str()), 0);

  VideoFile video;
  ASSERT_TRUE(video.open(grown, 30s));
  cv::Mat picture;
  std::vector<cv::Size> sizes;
  double last = -1;
  while (video.read(picture)) {
    sizes.push_back(picture.size());
    EXPECT_GT(video.positionMs(), last) << "picture " << sizes.size() << " came again or late";
    last = video.positionMs();
  }
  EXPECT_EQ(video.refusedSize(), cv::Size());
  std::vector<cv::Size> expected(30, cv::Size(64, 64));
  expected.insert(expected.end(), 4, cv::Size(4096, 2160));
  EXPECT_EQ(sizes, expected);
  EXPECT_LE(video.decoderThreads(), decoderThreadsFor(4096L * 2160 * 3 / 2));
}

// Each thread holds pictures of its own: large pictures get fewer, within
// a budget of 512 MB.
TEST(DecoderThreadsTest, OneMoreThanTheProcessorsAsManyAsFitTheBudget) {
  constexpr long small = 64 * 48 * 3, fourK422 = 3840L * 2160 * 2, fourKRgb = 3840L * 2160 * 3;
  const struct {
    long pictureBytes;
    int processors;
    int threads;
  } cases[] = {{small, 1, 2},     {small, 8, 9},      {small, 15, 16},  {small, 64, 16},
               {fourK422, 2, 3},  {fourK422, 8, 9},   {fourK422, 15, 9},  // FFmpeg's own: 2 GB
               {fourKRgb, 15, 6}, {16384L * 16384 * 3, 15, 1},           {small, 0, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(decoderThreadsFor(c.pictureBytes, c.processors), c.threads)
        << c.pictureBytes << " bytes on " << c.processors;
}

}  // namespace
}  // namespace quillo::media

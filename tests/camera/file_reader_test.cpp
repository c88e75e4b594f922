// A file read from its first frame to its last, as the file camera and
// quillo-detect both read it: every frame, in order of time, and an end
// that says whether the file was whole.
#include "platform/camera/core/file_reader.h"
#include "platform/camera/core/file_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/crafted_media.h"
#include "tests/camera/test_media.h"
#include "tests/support/crafted_png.h"
#include "tests/support/file_bytes.h"

namespace quillo::camera {
namespace {

using testing::Bytes;
using quillo::testing::writeBytes;
using testing::TempFolder;

// A clip ffmpeg makes from its own test sources; empty when it cannot.
std::string ffmpegClip(const std::string& path, const std::string& inputs, const std::string& codecs) {
  const std::string command = "ffmpeg -nostdin -v error -y " + inputs + " " + codecs + " '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// 50 frames at 25 a second, and two minutes of sound after them.
const std::string kVideoThenSound =
    "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i sine=duration=120:sample_rate=48000";

// 20 frames 40 ms apart, then 20 frames 200 ms apart: a Matroska clip's
// count is then only an estimate (its duration times its rate).
Bytes variableRateClip() {
  std::vector<int> times;
  for (int i = 0; i < 20; ++i) times.push_back(40 * i);
  for (int i = 0; i < 20; ++i) times.push_back(960 + 200 * i);
  return testing::matroskaMjpeg({32, 24}, {32, 24}, times, 4800);
}

struct WholeRead {
  const char* name;
  std::function<std::string(const TempFolder&)> make;
  long frames;     // the whole file's
  ReadStatus end;  // End, or Damaged: then fewer frames
};

void PrintTo(const WholeRead& c, std::ostream* os) { *os << c.name; }

class FileReaderEnd : public ::testing::TestWithParam<WholeRead> {};

TEST_P(FileReaderEnd, ReadsEveryFrameInTimeOrderAndSaysWhetherTheFileWasWhole) {
  TempFolder folder;
  const std::string path = GetParam().make(folder);
  ASSERT_FALSE(path.empty()) << "could not make the clip";
  FileReader reader(path);
  ASSERT_EQ(reader.open().message, "");
  cv::Mat picture;
  ReadResult read;
  std::vector<double> times;
  while ((read = reader.next(picture)).status == ReadStatus::Frame) {
    ASSERT_EQ(picture.type(), CV_8UC3);
    times.push_back(read.time);
  }
  EXPECT_EQ(read.status, GetParam().end) << read.message;
  EXPECT_EQ(reader.framesRead(), long(times.size()));
  if (GetParam().end == ReadStatus::Damaged) {
    EXPECT_GT(times.size(), 0u);
    EXPECT_LT(long(times.size()), GetParam().frames);
    EXPECT_EQ(read.message.rfind("Video damaged after frame " + std::to_string(times.size()) + " of ", 0), 0u)
        << read.message;
  } else {
    EXPECT_EQ(long(times.size()), GetParam().frames);
  }
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GT(times[i], times[i - 1]) << "frame " << i << " comes before the one it follows";
  EXPECT_EQ(reader.next(picture).status, read.status) << "the end stays the end";
}

const WholeRead kWholeReads[] = {
    {"VariableRateIntact",
     [](const TempFolder& f) { return writeBytes(f.file("vfr.mkv"), variableRateClip()); }, 40,
     ReadStatus::End},
    {"VariableRateCutInHalf",
     [](const TempFolder& f) {
       Bytes clip = variableRateClip();
       clip.resize(clip.size() / 2);
       return writeBytes(f.file("vfr.mkv"), clip);
     },
     40, ReadStatus::Damaged},
    {"AviCutInHalf",
     [](const TempFolder& f) {
       const std::string full = ffmpegClip(f.file("full.avi"), "-f lavfi -i testsrc=size=64x48:rate=25:duration=2",
                                           "-c:v mjpeg");
       if (full.empty()) return full;
       Bytes clip = quillo::testing::readBytes(full);
       clip.resize(clip.size() / 2);
       return writeBytes(f.file("cut.avi"), clip);
     },
     50, ReadStatus::Damaged},
    {"SoundOutlastsVideoInMatroska",
     [](const TempFolder& f) { return ffmpegClip(f.file("a.mkv"), kVideoThenSound, "-c:v ffv1 -c:a aac"); },
     50, ReadStatus::End},
    {"SoundOutlastsVideoInMp4",
     [](const TempFolder& f) {
       return ffmpegClip(f.file("a.mp4"), kVideoThenSound, "-c:v libx264 -bf 2 -c:a aac");
     },
     50, ReadStatus::End},
    {"SoundOutlastsVideoInAvi",
     [](const TempFolder& f) {
       return ffmpegClip(f.file("a.avi"), kVideoThenSound, "-c:v mjpeg -c:a pcm_s16le");
     },
     50, ReadStatus::End},
    // Its frames carry no presentation times of their own, only the
    // order of decoding.
    {"AviWithBFrames",
     [](const TempFolder& f) {
       return ffmpegClip(f.file("b.avi"), "-f lavfi -i testsrc=size=64x48:rate=25:duration=2",
                         "-c:v mpeg4 -bf 2");
     },
     50, ReadStatus::End},
};

INSTANTIATE_TEST_SUITE_P(Files, FileReaderEnd, ::testing::ValuesIn(kWholeReads),
                         [](const auto& info) { return info.param.name; });

// Each numbered picture passes the gate again as it is read: one that has
// turned into something else since the open is skipped with a notice, and
// the pictures after it are read.
TEST(NumberedPictures, AreEachLookedAtAgainWhenRead) {
  TempFolder folder;
  for (int i = 0; i < 3; ++i)
    testing::writeStill(folder.file("seq_" + std::to_string(i) + ".png"),
                        cv::Mat(8, 8, CV_8UC3, testing::clipColour(i)));
  FileReader reader(folder.file("seq_%d.png"));
  ASSERT_EQ(reader.open().message, "");
  EXPECT_EQ(reader.kind(), FileKind::Sequence);
  EXPECT_EQ(reader.declaredFrames(), 3);
  writeBytes(folder.file("seq_1.png"), quillo::testing::cutDicom());
  cv::Mat picture;
  std::vector<std::pair<cv::Vec3b, std::string>> read;
  ReadResult r;
  while ((r = reader.next(picture)).status == ReadStatus::Frame) read.emplace_back(picture.at<cv::Vec3b>(4, 4), r.message);
  EXPECT_EQ(r.status, ReadStatus::End) << r.message;
  ASSERT_EQ(read.size(), 2u);
  const auto colour = [](int i) {
    const cv::Scalar c = testing::clipColour(i);
    return cv::Vec3b(uchar(c[0]), uchar(c[1]), uchar(c[2]));
  };
  EXPECT_EQ(read[0].first, colour(0));
  EXPECT_EQ(read[0].second, "");
  EXPECT_EQ(read[1].first, colour(2));
  EXPECT_EQ(read[1].second.rfind("Picture skipped: ", 0), 0u) << read[1].second;
  EXPECT_NE(read[1].second.find(folder.file("seq_1.png")), std::string::npos) << read[1].second;
}

// The window plays a whole clip in a loop: every frame of it, then the first
// again, and no word of damage.
TEST(WholeClipInTheWindow, LoopsAfterItsLastFrameWithoutANotice) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string path;
    int frames;
  } clips[] = {
      {"variable rate", writeBytes(folder.file("vfr.mkv"), variableRateClip()), 40},
      {"sound outlasting the video", ffmpegClip(folder.file("a.mkv"), kVideoThenSound, "-c:v ffv1 -c:a aac"), 50},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty()) << "could not make the clip";
    FileSource source(c.path);
    ASSERT_EQ(source.open({0, 0, 1000}).message, "");
    StopSignal stop;
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (int(frames.size()) <= 2 * c.frames) {
      const GrabResult grab = source.grab(frame, stop);
      if (grab.status == GrabStatus::Waiting) continue;
      ASSERT_EQ(grab.status, GrabStatus::Frame) << grab.message;
      EXPECT_EQ(grab.message, "") << "frame " << frames.size();
      frames.push_back(frame.clone());
    }
    for (int i = 0; i < c.frames; ++i)
      EXPECT_EQ(cv::norm(frames[std::size_t(i)], frames[std::size_t(i + c.frames)], cv::NORM_INF), 0)
          << "frame " << i << " of the second loop is not the first loop's";
    EXPECT_NE(cv::norm(frames[std::size_t(c.frames - 1)], frames[0], cv::NORM_INF), 0) << "the loop came early";
  }
}

// 30 pictures of 64×64, then pictures of 8192×4320, which only the
// pictures themselves say (H.264 with its parameters in every key frame).
std::string growingClip(const TempFolder& f) {
  const std::string codec = "-c:v libx264 -preset ultrafast -x264-params repeat-headers=1 -pix_fmt yuv420p";
  const std::string small = ffmpegClip(f.file("small.mkv"), "-f lavfi -i testsrc=size=64x64:rate=25", "-frames:v 30 " + codec);
  const std::string large = ffmpegClip(f.file("large.mkv"), "-f lavfi -i testsrc=size=8192x4320:rate=25", "-frames:v 2 " + codec);
  if (small.empty() || large.empty()) return {};
  std::ofstream(f.file("parts.txt")) << "file '" << small << "'\nfile '" << large << "'\n";
  return ffmpegClip(f.file("grows.mkv"), "-f concat -safe 0 -i '" + f.file("parts.txt") + "'", "-c copy");
}

// Both programs: the companion reads the file once, the window plays it.
TEST(FileGrowingPartWay, GivesThePicturesBeforeTheLargeOnesThenSaysTheyAreTooLarge) {
  TempFolder folder;
  const std::string path = growingClip(folder);
  ASSERT_FALSE(path.empty()) << "could not make the clip";
  const std::string tooLarge = "Video too large: 8192×4320 pixels";
  {
    FileReader reader(path);
    ASSERT_EQ(reader.open().message, "");
    cv::Mat picture;
    ReadResult read;
    long frames = 0;
    while ((read = reader.next(picture)).status == ReadStatus::Frame) {
      EXPECT_EQ(picture.size(), cv::Size(64, 64));
      ++frames;
    }
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(read.status, ReadStatus::Failed);
    EXPECT_NE(read.message.find(tooLarge), std::string::npos) << read.message;
    EXPECT_TRUE(reader.tooLarge());
  }
  FileSource source(path);
  ASSERT_EQ(source.open({64, 64, 1000}).message, "");
  StopSignal stop;
  cv::Mat frame;
  GrabResult grab;
  long frames = 0;
  while ((grab = source.grab(frame, stop)).status == GrabStatus::Frame || grab.status == GrabStatus::Waiting)
    frames += grab.status == GrabStatus::Frame;
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(grab.status, GrabStatus::Failed);
  EXPECT_NE(grab.message.find(tooLarge), std::string::npos) << grab.message;
}

}  // namespace
}  // namespace quillo::camera

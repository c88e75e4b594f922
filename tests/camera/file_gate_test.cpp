// What reaches a decoder from a file camera, and at what size: every
// picture passes the gate at listing and again each time it is decoded;
// videos are judged by the sizes their containers declare.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera/core/file_source.h"
#include "tests/support/crafted_media.h"
#include "tests/camera/test_media.h"
#include "tests/support/file_bytes.h"
#include "tests/support/crafted_png.h"

namespace quillo::camera {
namespace {

using testing::Bytes;
using quillo::testing::readBytes;
using quillo::testing::writeBytes;
using testing::TempFolder;

// Writes five single-coloured frames at 25 a second. The writer is a local, so it closes the file
// before the caller gets to read it; FFmpeg picks the container from the path's extension.
std::string writeSmallClip(const std::string& path, int fourcc) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, 25, {64, 48});
  for (int i = 0; i < 5; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, testing::clipColour(i)));
  return path;
}

// Fills the whole picture with the right colour, then paints the left half over it. Colours are in
// BGR order, so {0, 0, 255} is red.
cv::Mat halves(cv::Size size, cv::Scalar left, cv::Scalar right) {
  cv::Mat picture(size, CV_8UC3, right);
  picture(cv::Rect(0, 0, size.width / 2, size.height)).setTo(left);
  return picture;
}

// GoogleTest builds a new fixture per test, so each has its own folder. No test here requests the
// stop, so a grab cannot end because of it.
class FileGateTest : public ::testing::Test {
 protected:
  TempFolder folder;
  StopSignal stop;
};

// The bytes come from a function, so the larger files are built when their case runs and not while
// the tests are being registered.
struct Replacement {
  const char* name;
  std::function<Bytes()> bytes;
};

// GoogleTest finds this through the argument's type and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Replacement& c, std::ostream* os) { *os << c.name; }

class SequencePictureReplaced : public FileGateTest,
                                public ::testing::WithParamInterface<Replacement> {};

// A picture that changes while the sequence plays is looked at again before
// it is decoded: the bad one is skipped with a notice, the rest play on.
TEST_P(SequencePictureReplaced, IsSkippedWithANoticeAndTheOthersPlayOn) {
  for (int i = 0; i < 3; ++i)
    testing::writeStill(folder.file("seq_" + std::to_string(i) + ".png"),
                        cv::Mat(8, 8, CV_8UC3, testing::clipColour(i)));
  FileSource source(folder.file("seq_%d.png"));
  ASSERT_EQ(source.problem(), "");
  ASSERT_EQ(source.open({8, 8, 1000}).message, "");
  cv::Mat frame;
  // Each picture is played once while still good, so a check made at listing or at the first
  // decode cannot catch the replacement below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  writeBytes(folder.file("seq_1.png"), GetParam().bytes());
  std::vector<std::string> notices;
  // Six grabs with two good pictures left make the sequence wrap around, so the bad picture's
  // place is passed more than once.
  for (int i = 0; i < 6; ++i) {
    const GrabResult grab = source.grab(frame, stop);
    ASSERT_EQ(grab.status, GrabStatus::Frame) << grab.message;
    // The notice travels with the next good frame: the status stays Frame while the message is not
    // empty.
    if (!grab.message.empty()) notices.push_back(grab.message);
    const cv::Vec3b pixel = frame.at<cv::Vec3b>(4, 4);
    // These are the colours of pictures 0 and 2. PNG is lossless, so they can be compared exactly.
    EXPECT_TRUE(pixel == cv::Vec3b(40 * 0, 255, 60) || pixel == cv::Vec3b(80, 195, 100))
        << "frame " << i << " is not of picture 0 or 2: " << pixel;
  }
  // Has to stop the test, because the checks below read notices[0].
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices[0].find("Picture skipped"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("seq_1.png"), std::string::npos) << notices[0];
}

// Four ways to be unfit: a cut DICOM file, a PNG that declares 20000 × 20000 pixels, plain text,
// and a JPEG of just 8 × 8 pixels whose cost lies in its 3000 scans.
const Replacement kReplacements[] = {
    {"CutDicom", [] { return quillo::testing::cutDicom(); }},
    {"PngDeclaring20000Square", [] { return quillo::testing::pngClaiming(20000, 20000); }},
    {"Text", [] { return Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}; }},
    {"JpegOfThousandsOfScans",
     [] { return testing::progressiveJpeg(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), 3000); }},
};

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, SequencePictureReplaced, ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return info.param.name; });

// With no good picture left, skipping on would go round for ever, so the source has to give up
// with Failed.
TEST_F(FileGateTest, SequenceWhosePicturesAllTurnBadEndsWithAMessage) {
  for (int i = 0; i < 2; ++i)
    testing::writeStill(folder.file("s_" + std::to_string(i) + ".png"),
                        cv::Mat(8, 8, CV_8UC3, testing::clipColour(i)));
  FileSource source(folder.file("s_%d.png"));
  ASSERT_EQ(source.open({8, 8, 1000}).message, "");
  cv::Mat frame;
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  for (int i = 0; i < 2; ++i) writeBytes(folder.file("s_" + std::to_string(i) + ".png"), quillo::testing::cutDicom());
  GrabResult grab;
  // Stops at the first status other than Frame, so grab keeps the result that ended the play. The
  // limit of five keeps a source that goes on delivering from hanging the test.
  for (int i = 0; i < 5 && grab.status == GrabStatus::Frame; ++i) grab = source.grab(frame, stop);
  EXPECT_EQ(grab.status, GrabStatus::Failed);
  // The message names the sequence's pattern, since no single picture is to blame.
  EXPECT_NE(grab.message.find("s_%d.png"), std::string::npos) << grab.message;
}

// One case: the scan count handed to the JPEG builder and whether the file should open and play.
struct Scans {
  const char* name;
  int scans;
  bool shown;
};

void PrintTo(const Scans& c, std::ostream* os) { *os << c.name; }

class JpegScans : public FileGateTest, public ::testing::WithParamInterface<Scans> {};

// Counted from the markers before any decoder sees the file.
TEST_P(JpegScans, ManyScansAreRefusedBeforeDecoding) {
  const std::string path = writeBytes(
      folder.file("photo.jpg"),
      testing::progressiveJpeg(halves({64, 48}, {0, 0, 255}, {255, 0, 0}), GetParam().scans));
  FileSource source(path);
  const std::string opened = source.open({64, 48, 1000}).message;
  if (GetParam().shown) {
    ASSERT_EQ(opened, "");
    cv::Mat frame;
    ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
    // Row 24, column 8 lies well inside the red left half. JPEG is lossy, so each channel may be
    // off by less than 40.
    EXPECT_LT(cv::norm(frame.at<cv::Vec3b>(24, 8), cv::Vec3b(0, 0, 255), cv::NORM_INF), 40);
  } else {
    // The refusal comes from open, before any grab, and names both the reason and the file.
    EXPECT_NE(opened.find("scans"), std::string::npos) << opened;
    EXPECT_NE(opened.find(path), std::string::npos) << opened;
  }
}

// 100 and 101 pin the limit from both sides: the first still plays, the second is refused.
INSTANTIATE_TEST_SUITE_P(Files, JpegScans,
                         ::testing::Values(Scans{"AsEncoded", 0, true}, Scans{"Hundred", 100, true},
                                           Scans{"HundredAndOne", 101, false},
                                           Scans{"Thousands", 5000, false}),
                         [](const auto& info) { return info.param.name; });

// One EXIF orientation tag with the size and colours expected after turning. Tags 6 and 8 are
// quarter turns, so they swap width and height.
struct Orientation {
  int tag;
  cv::Size seen;
  // Colours at the first and the last quarter of the longer side.
  cv::Vec3b first, last;
};

void PrintTo(const Orientation& c, std::ostream* os) { *os << "orientation" << c.tag; }

class StillOrientation : public FileGateTest, public ::testing::WithParamInterface<Orientation> {};

// A phone's portrait photo is shown upright, as the template loader reads it.
TEST_P(StillOrientation, IsShownTurnedAsItsTagSays) {
  const cv::Vec3b red(0, 0, 255), blue(255, 0, 0);
  const std::string path =
      writeBytes(folder.file("phone.jpg"),
                 testing::jpegWithOrientation(halves({60, 40}, red, blue), GetParam().tag));
  FileSource source(path);
  ASSERT_EQ(source.problem(), "");
  ASSERT_FALSE(source.sizeOptions(0).empty());
  // The size on offer at listing has to be the turned one already, before the file is opened.
  EXPECT_EQ(cv::Size(source.sizeOptions(0)[0].width, source.sizeOptions(0)[0].height),
            GetParam().seen);
  ASSERT_EQ(source.open({0, 0, 1000}).message, "");
  cv::Mat frame;
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  ASSERT_EQ(frame.size(), GetParam().seen);
  const bool wide = frame.cols > frame.rows;
  // Samples along the longer side, halfway across the shorter. For 60 × 40 that is row 20 at
  // columns 15 and 45, both well away from the colour edge at 30.
  const int along = wide ? frame.cols : frame.rows, across = (wide ? frame.rows : frame.cols) / 2;
  const auto at = [&](int i) {
    return wide ? frame.at<cv::Vec3b>(across, i) : frame.at<cv::Vec3b>(i, across);
  };
  EXPECT_LT(cv::norm(at(along / 4), GetParam().first, cv::NORM_INF), 40);
  EXPECT_LT(cv::norm(at(3 * along / 4), GetParam().last, cv::NORM_INF), 40);
}

// The stored picture is red on the left. Tag 3 is a half turn, which puts blue first; tag 6 turns
// clockwise, so the left side becomes the top and red stays first; tag 8 turns the other way and
// puts blue on top.
INSTANTIATE_TEST_SUITE_P(
    Tags, StillOrientation,
    ::testing::Values(Orientation{1, {60, 40}, {0, 0, 255}, {255, 0, 0}},
                      Orientation{3, {60, 40}, {255, 0, 0}, {0, 0, 255}},
                      Orientation{6, {40, 60}, {0, 0, 255}, {255, 0, 0}},
                      Orientation{8, {40, 60}, {255, 0, 0}, {0, 0, 255}}),
    [](const auto& info) { return "tag" + std::to_string(info.param.tag); });

// One case: make writes the video into the test's folder and returns its path, and declared is the
// size its container states.
struct DeclaredVideo {
  const char* name;
  std::function<std::string(const TempFolder&)> make;
  cv::Size declared;
  bool allowed;
};

void PrintTo(const DeclaredVideo& c, std::ostream* os) { *os << c.name; }

class VideoSize : public FileGateTest, public ::testing::WithParamInterface<DeclaredVideo> {};

// Read from the container's headers at listing, before any decoding.
TEST_P(VideoSize, IsReadFromTheContainerAndLimited) {
  FileSource source(GetParam().make(folder));
  if (GetParam().allowed) {
    ASSERT_EQ(source.problem(), "");
    const auto options = source.sizeOptions(0);
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(cv::Size(options[0].width, options[0].height), GetParam().declared);
  } else {
    // A refusal has to quote the declared size, which shows that it was read from the headers and
    // not from the small pictures inside.
    const std::string size =
        std::to_string(GetParam().declared.width) + "×" + std::to_string(GetParam().declared.height);
    EXPECT_NE(source.problem().find("Video too large: " + size), std::string::npos)
        << source.problem();
  }
}

const int kMjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
const int kMp4v = cv::VideoWriter::fourcc('m', 'p', '4', 'v');

const DeclaredVideo kDeclaredVideos[] = {
    {"Avi", [](const TempFolder& f) { return writeSmallClip(f.file("a.avi"), kMjpg); }, {64, 48}, true},
    {"Mkv", [](const TempFolder& f) { return writeSmallClip(f.file("a.mkv"), kMjpg); }, {64, 48}, true},
    {"Mp4", [](const TempFolder& f) { return writeSmallClip(f.file("a.mp4"), kMp4v); }, {64, 48}, true},
    {"Avi16000Square",
     [](const TempFolder& f) {
       // Takes a real 64 × 48 clip and changes the size it declares, so the frames themselves stay
       // small.
       return writeBytes(f.file("big.avi"),
                         testing::aviDeclaring(readBytes(writeSmallClip(f.file("s.avi"), kMjpg)),
                                               {16000, 16000}));
     },
     {16000, 16000}, false},
    {"Mp4Of8192Square",
     [](const TempFolder& f) {
       return writeBytes(f.file("big.mp4"),
                         testing::mp4Declaring(readBytes(writeSmallClip(f.file("s.mp4"), kMp4v)),
                                               {8192, 8192}, "mp4v"));
     },
     {8192, 8192}, false},
    {"MkvOf8192Square",
     [](const TempFolder& f) {
       return writeBytes(f.file("big.mkv"),
                         testing::matroskaMjpeg({8192, 8192}, {16, 16}, {0, 40}, 80));
     },
     {8192, 8192}, false},
    {"MkvOfDci4k",
     [](const TempFolder& f) {
       // 4096 × 2160 is 8847360 pixels and has to be let through, so the limit must not cut off
       // real cinema sizes.
       return writeBytes(f.file("4k.mkv"), testing::matroskaMjpeg({4096, 2160}, {16, 16}, {0, 40}, 80));
     },
     {4096, 2160}, true},
    {"MkvWiderThanAnySide",
     [](const TempFolder& f) {
       // 8200 × 100 is only 820000 pixels, far fewer than the allowed case above, so this one is
       // refused for the length of its side alone.
       return writeBytes(f.file("wide.mkv"), testing::matroskaMjpeg({8200, 100}, {16, 16}, {0, 40}, 80));
     },
     {8200, 100}, false},
};

INSTANTIATE_TEST_SUITE_P(Containers, VideoSize, ::testing::ValuesIn(kDeclaredVideos),
                         [](const auto& info) { return info.param.name; });

// Only sizes whose frames fit in the memory the program allows itself.
TEST_F(FileGateTest, FormatPageOffersOnlySizesThatFit) {
  // The first two pictures are too large at full size, so the first offer is half of each side:
  // 16384 × 4096 becomes 8192 × 2048. The third fits and is offered as it is.
  const struct {
    const char* name;
    std::string path;
    cv::Size first;
  } cases[] = {
      {"still 16384×4096",
       writeBytes(folder.file("wide.png"), quillo::testing::pngClaiming(16384, 4096)), {8192, 2048}},
      {"still 8000×8000",
       writeBytes(folder.file("square.png"), quillo::testing::pngClaiming(8000, 8000)), {4000, 4000}},
      {"still 700×500",
       writeBytes(folder.file("small.png"), quillo::testing::pngClaiming(700, 500)), {700, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSource source(c.path);
    ASSERT_EQ(source.problem(), "");
    const auto options = source.sizeOptions(0);
    ASSERT_FALSE(options.empty());
    EXPECT_EQ(cv::Size(options[0].width, options[0].height), c.first);
    // Checks every offer, not just the first. The width is widened to long before multiplying, so
    // the product is not worked out in int.
    for (const SizeOption& option : options)
      EXPECT_LE(long(option.width) * option.height, kMaxFramePixels)
          << option.width << "×" << option.height;
  }
}

// One case: the share of the file that is kept and whether the source should report damage.
struct Timing {
  const char* name;
  double keep;  // of the file's bytes
  bool damaged;
};

void PrintTo(const Timing& c, std::ostream* os) { *os << c.name; }

class ClipEnd : public FileGateTest, public ::testing::WithParamInterface<Timing> {};

// A variable-rate clip has fewer frames than its duration times its rate;
// it is damaged only when it also ends before its declared duration.
TEST_P(ClipEnd, TellsADamagedClipFromAnEstimatedFrameCount) {
  std::vector<int> times;
  // Twenty frames 40 apart, then twenty 200 apart, the last at 960 + 200 * 19 = 4760. The declared
  // 4800 would hold 120 frames at the opening pace, but there are 40, so a count worked out from
  // the rate is far too high.
  for (int i = 0; i < 20; ++i) times.push_back(40 * i);
  for (int i = 0; i < 20; ++i) times.push_back(960 + 200 * i);
  Bytes clip = testing::matroskaMjpeg({32, 24}, {32, 24}, times, 4800);
  // Cuts off the tail and keeps the headers at the front, so the half file still declares 4800 but
  // runs out earlier.
  clip.resize(std::size_t(double(clip.size()) * GetParam().keep));
  FileSource source(writeBytes(folder.file("vfr.mkv"), clip));
  ASSERT_EQ(source.open({32, 24, 1000}).message, "");
  std::vector<std::string> notices;
  cv::Mat frame;
  // Sixty grabs go past the end of even the intact clip's 40 frames, so both cases show what
  // happens there and that play goes on from the start.
  for (int i = 0; i < 60; ++i) {
    const GrabResult grab = source.grab(frame, stop);
    ASSERT_EQ(grab.status, GrabStatus::Frame) << "grab " << i << ": " << grab.message;
    if (!grab.message.empty()) notices.push_back(grab.message);
  }
  if (GetParam().damaged) {
    // The cut clip reaches its end at least once in these grabs, and damage is to be reported
    // once, not at each pass.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Video damaged after frame"), std::string::npos) << notices[0];
  } else {
    // The text after << is evaluated only when the expectation fails, and then there is a notice
    // to read.
    EXPECT_TRUE(notices.empty()) << notices[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipEnd,
                         ::testing::Values(Timing{"VariableRateIntact", 1.0, false},
                                           Timing{"VariableRateCutInHalf", 0.5, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillo::camera

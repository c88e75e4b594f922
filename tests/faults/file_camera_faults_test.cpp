// Broken and unusual files as cameras of the real service, rendering into a
// panel: each gives frames converted to 8-bit BGR or a message that names
// the file; nothing crashes or hangs, and stop and exit stay prompt.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fstream>

#include "platform/camera/core/decode_worker.h"
#include "tests/faults/fault_media.h"
#include "tests/faults/file_camera_session.h"
#include "tests/support/crafted_png.h"
#include "tests/support/qt_wait.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FrameLog {
  std::atomic<long> frames{0};
  std::atomic<long> badFrames{0};
  std::mutex lock;
  cv::Size size;
  cv::Vec3b firstPixel;
};
FrameLog* frameLog = nullptr;

void logFrame(Image& frame) {
  FrameLog& log = *frameLog;
  if (frame.mat.empty() || frame.mat.type() != CV_8UC3) {
    ++log.badFrames;
  } else {
    std::lock_guard lock(log.lock);
    log.size = frame.mat.size();
    log.firstPixel = frame.mat.at<cv::Vec3b>(0, 0);
  }
  ++log.frames;
}

class FileCameraFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    frameLog = &log_;
    panel_.resize(320, 240);
    panel_.show();
  }
  void TearDown() override {
    session_.reset();
    frameLog = nullptr;
  }

  void open(const std::filesystem::path& file, camera::VideoFormat format) {
    file_ = file;
    session_ = std::make_unique<testing::FileCameraSession>(std::vector{file});
    ASSERT_TRUE(session_->open(&logFrame, format, &panel_));
  }

  bool framesArrive(long more) {
    const long until = log_.frames + more;
    return testing::waitWithEvents([&] { return log_.frames >= until; }, 20s);
  }

  // A failed camera says so, naming its file.
  void expectProblemNamingTheFile() {
    const std::string problem = session_->problem();
    EXPECT_NE(problem.find(file_.filename().string()), std::string::npos)
        << "message: \"" << problem << "\"";
  }

  // Generous bounds: only a hang fails them.
  void expectPromptly(const std::function<void()>& call, const char* what) {
    const auto begun = Clock::now();
    call();
    EXPECT_LT(Clock::now() - begun, 5s) << what << " took too long";
  }

  void expectPromptStopAndExit() {
    expectPromptly([&] { session_->service().stop(); }, "stop");
    expectPromptly([&] { session_->service().exit(); }, "exit");
    EXPECT_EQ(log_.badFrames, 0);
  }

  testing::FaultMedia media_;
  FrameLog log_;
  QWidget panel_;
  std::filesystem::path file_;
  std::unique_ptr<testing::FileCameraSession> session_;
};

struct Conversion {
  const char* name;
  std::function<cv::Mat()> picture;
  cv::Vec3b bgr;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class StillConversion : public FileCameraFaults,
                        public ::testing::WithParamInterface<Conversion> {};

TEST_P(StillConversion, ArrivesAsEightBitBgrOfTheRightColour) {
  open(media_.still(std::string(GetParam().name) + ".png", GetParam().picture()),
       {320, 240, 50});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(framesArrive(3)) << session_->problem();
  {
    std::lock_guard lock(log_.lock);
    EXPECT_EQ(log_.size, cv::Size(320, 240));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(log_.firstPixel[c], GetParam().bgr[c], 1);
  }
  expectPromptStopAndExit();
}

const Conversion kConversions[] = {
    {"grey8", [] { return cv::Mat(48, 64, CV_8UC1, cv::Scalar(77)); }, {77, 77, 77}},
    {"grey16", [] { return cv::Mat(48, 64, CV_16UC1, cv::Scalar(0x8080)); },
     {128, 128, 128}},
    {"colour16",
     [] { return cv::Mat(48, 64, CV_16UC3, cv::Scalar(0x1010, 0x8080, 0xF0F0)); },
     {16, 128, 240}},
    {"opaque_alpha", [] { return cv::Mat(48, 64, CV_8UC4, cv::Scalar(10, 20, 30, 255)); },
     {10, 20, 30}},
    {"transparent_alpha",
     [] { return cv::Mat(48, 64, CV_8UC4, cv::Scalar(10, 20, 30, 0)); }, {0, 0, 0}},
    {"huge_8000", [] { return cv::Mat(8000, 8000, CV_8UC3, cv::Scalar(0, 0, 255)); },
     {0, 0, 255}},
};

INSTANTIATE_TEST_SUITE_P(Stills, StillConversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return info.param.name; });

// Asked for at its own size, it comes as large as a frame may be.
TEST_F(FileCameraFaults, HugeStillAtItsOwnSizeStopsPromptly) {
  open(media_.still("huge.png", cv::Mat(8000, 8000, CV_8UC3, cv::Scalar(0, 0, 255))),
       {8000, 8000, 25});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(framesArrive(2)) << session_->problem();
  EXPECT_EQ(log_.size, cv::Size(4000, 4000));
  expectPromptStopAndExit();
}

// A stop or the end of the program is answered at once, while the decoder
// (which cannot be interrupted) finishes on its own thread.
TEST_F(FileCameraFaults, StopAndExitDoNotWaitForADecodeInProgress) {
  cv::Mat noise(3000, 3000, CV_16UC3);
  cv::randu(noise, 0, 65535);  // slow to decode: nothing to compress
  open(media_.still("slow.png", noise), {64, 48, 25});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(testing::waitWithEvents([] { return camera::DecodeWorker::running() > 0; }, 20s));
  session_->service().stop();
  EXPECT_GT(camera::DecodeWorker::running(), 0) << "stop waited for the decode to end";
  session_->service().exit();
  EXPECT_EQ(log_.frames, 0);
}

struct Unusable {
  const char* name;
  std::function<std::filesystem::path(testing::FaultMedia&)> make;
};

void PrintTo(const Unusable& c, std::ostream* os) { *os << c.name; }

class UnusableFile : public FileCameraFaults,
                     public ::testing::WithParamInterface<Unusable> {};

// Known at once from the first bytes, or from the capture thread's first
// read: either way no frame and a message.
TEST_P(UnusableFile, GivesAMessageAndNoFrames) {
  open(GetParam().make(media_), {320, 240, 50});
  session_->service().start();
  ASSERT_TRUE(testing::waitWithEvents([&] { return !session_->problem().empty(); }, 20s));
  EXPECT_EQ(log_.frames, 0);
  expectProblemNamingTheFile();
  expectPromptStopAndExit();
}

const Unusable kUnusable[] = {
    {"ZeroLengthClip", [](testing::FaultMedia& m) { return m.empty("empty.avi"); }},
    {"ZeroLengthPicture", [](testing::FaultMedia& m) { return m.empty("empty.png"); }},
    {"TextNamedAsPicture", [](testing::FaultMedia& m) { return m.text("words.png"); }},
    {"ClipCutInsideItsHeader",
     [](testing::FaultMedia& m) { return m.truncatedClip("header.avi", 0.002); }},
};

INSTANTIATE_TEST_SUITE_P(Files, UnusableFile, ::testing::ValuesIn(kUnusable),
                         [](const auto& info) { return info.param.name; });

TEST_F(FileCameraFaults, TruncatedClipPlaysWhatItHasAndKeepsGoing) {
  open(media_.truncatedClip("cut.avi", 0.5), {320, 240, 200});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  // More frames than the cut clip holds: it loops past the broken end.
  ASSERT_TRUE(framesArrive(120)) << session_->problem();
  EXPECT_EQ(session_->problem(), "");
  expectPromptStopAndExit();
}

TEST_F(FileCameraFaults, ClipDeletedWhilePlayingEndsWithAMessage) {
  open(media_.clip("gone.avi", {64, 48}, 10), {64, 48, 200});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(framesArrive(3));
  std::filesystem::remove(file_);
  // What was open plays to its end; then the loop finds the file gone.
  ASSERT_TRUE(testing::waitWithEvents(
      [&] { return !session_->problem().empty(); }, 20s))
      << "no message after the file was deleted";
  expectProblemNamingTheFile();
  const long frames = log_.frames;
  testing::waitWithEvents([] { return false; }, 100ms);
  EXPECT_EQ(log_.frames, frames) << "frames after the camera failed";
  expectPromptStopAndExit();
}

std::filesystem::path writeBytes(const std::filesystem::path& path,
                                 const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Listing the files once aborted the program inside OpenCV's decoders.
TEST_F(FileCameraFaults, GoodClipPlaysBesideFilesThatWouldCrashADecoder) {
  const auto clip = media_.clip("good.avi", {64, 48}, 10);
  session_ = std::make_unique<testing::FileCameraSession>(std::vector{
      clip, writeBytes(media_.folder() / "scan.dcm", quillo::testing::cutDicom()),
      writeBytes(media_.folder() / "bomb.png", quillo::testing::pngClaiming(100000, 100000))});
  ASSERT_TRUE(session_->open(&logFrame, {64, 48, 100}, &panel_));
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(framesArrive(5)) << session_->problem();
  expectPromptStopAndExit();
}

// Gigabytes of nothing after a real header: the user-interface thread never
// waits on them, and a stop is answered at once whatever the reader is doing.
TEST_F(FileCameraFaults, ClipFollowedByGigabytesOfNothingStopsPromptly) {
  const auto path = media_.clip("sparse.mkv", {64, 48}, 5);
  std::filesystem::resize_file(path, 4ull << 30);  // sparse: costs no disk
  expectPromptly([&] { open(path, {64, 48, 25}); }, "listing and opening");
  expectPromptly([&] { session_->service().start(); }, "start");
  testing::waitWithEvents([] { return false; }, 1500ms);
  expectPromptStopAndExit();
}

struct Replacement {
  const char* name;
  std::function<std::filesystem::path(testing::FaultMedia&)> make;
  bool playsOn;
};

void PrintTo(const Replacement& c, std::ostream* os) { *os << c.name; }

class ReplacedWhilePlaying : public FileCameraFaults,
                             public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedWhilePlaying, PlaysTheNewFileOrEndsWithAMessage) {
  open(media_.clip("clip.avi", {64, 48}, 10), {64, 48, 200});
  ASSERT_TRUE(session_->service().start()) << session_->problem();
  ASSERT_TRUE(framesArrive(3));
  std::filesystem::rename(GetParam().make(media_), file_);
  if (GetParam().playsOn) {
    // Past the old clip's end, the new one plays, at the requested size.
    ASSERT_TRUE(framesArrive(40)) << session_->problem();
    std::lock_guard lock(log_.lock);
    EXPECT_EQ(log_.size, cv::Size(64, 48));
  } else {
    ASSERT_TRUE(testing::waitWithEvents(
        [&] { return !session_->problem().empty(); }, 20s));
    expectProblemNamingTheFile();
  }
  expectPromptStopAndExit();
}

const Replacement kReplacements[] = {
    {"ByALargerClip",
     [](testing::FaultMedia& m) { return m.clip("larger.avi", {320, 240}, 10); }, true},
    {"ByAnEmptyFile", [](testing::FaultMedia& m) { return m.empty("nothing.avi"); },
     false},
    {"ByText", [](testing::FaultMedia& m) { return m.text("text.avi"); }, false},
};

INSTANTIATE_TEST_SUITE_P(Files, ReplacedWhilePlaying, ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillo

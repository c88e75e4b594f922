// Many stop/start/settings cycles against a fast file camera, with a callback
// that checks the service's promises: callbacks never overlap, none runs once
// stop or exit has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "recognition/entry_points.h"
#include "tests/faults/fault_media.h"
#include "tests/faults/file_camera_session.h"
#include "tests/support/wait.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

struct Watch {
  std::atomic<int> inside{0};
  std::atomic<bool> stopped{true};
  std::atomic<long> frames{0};
  std::atomic<long> overlaps{0};
  std::atomic<long> afterStop{0};
  std::atomic<long> badFrames{0};
};
Watch watch;

void checkingCallback(Image& frame) {
  if (watch.inside.fetch_add(1) != 0) ++watch.overlaps;
  if (watch.stopped) ++watch.afterStop;
  if (frame.mat.empty() || frame.mat.type() != CV_8UC3) {
    ++watch.badFrames;
  } else {
    // The frame processing whose working images the UI thread drops between
    // stop and start, so the sanitizer sees both sides.
    ProcessFrame(frame);
  }
  if (watch.stopped) ++watch.afterStop;
  ++watch.frames;
  watch.inside.fetch_sub(1);
}

class CameraStress : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = std::make_unique<testing::FaultMedia>();
    session_ = std::make_unique<testing::FileCameraSession>(
        std::vector{media_->clip("fast.avi", {64, 48}, 20)});
    ASSERT_TRUE(session_->open(&checkingCallback, {64, 48, 500.0}));
  }
  void TearDown() override { session_.reset(); }

  // Starts, lets `frames` callbacks happen (none: stop at once), stops.
  void cycle(long frames) {
    const long before = watch.frames;
    watch.stopped = false;
    ASSERT_TRUE(session_->service().start());
    ASSERT_TRUE(testing::waitFor(
        [&] { return watch.frames >= before + frames; }, 20s))
        << "no frame within 20 s of start";
    session_->service().stop();
    watch.stopped = true;
    ASSERT_EQ(watch.inside, 0) << "a callback is running after stop returned";
  }

  std::unique_ptr<testing::FaultMedia> media_;
  std::unique_ptr<testing::FileCameraSession> session_;
};

TEST_F(CameraStress, StopStartAndSettingsCyclesKeepTheCallbackPromises) {
  const camera::VideoFormat formats[] = {{64, 48, 500.0}, {32, 24, 1000.0}};
  for (int i = 0; i < 2000; ++i) {
    cycle(i % 3);  // no frame, one, two
    if (HasFatalFailure()) return;
    if (i % 5 == 0) {
      // The settings action: working images go, the format may change.
      ReleaseWorkingImages();
      session_->service().setProperty(session_->camera(), "set_video_format",
                                      &formats[(i / 5) % 2]);
    }
    if (i % 7 == 0) session_->service().stop();  // a second stop is harmless
  }
  EXPECT_GT(watch.frames, 2000);
  EXPECT_EQ(watch.overlaps, 0);
  EXPECT_EQ(watch.afterStop, 0);
  EXPECT_EQ(watch.badFrames, 0);
}

TEST_F(CameraStress, NoCallbackAfterExitWhileCapturing) {
  watch.stopped = false;
  ASSERT_TRUE(session_->service().start());
  ASSERT_TRUE(testing::waitFor([] { return watch.frames > 5; }, 20s));
  session_->service().start();  // a second start makes no second thread
  ASSERT_TRUE(session_->service().exit());
  watch.stopped = true;
  EXPECT_EQ(watch.inside, 0);
  const long after = watch.frames;
  testing::waitFor([] { return false; }, 200ms);
  EXPECT_EQ(watch.frames, after);
  EXPECT_EQ(watch.overlaps, 0);
  EXPECT_EQ(watch.afterStop, 0);
}

}  // namespace
}  // namespace quillo

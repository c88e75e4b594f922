// The camera service, as capture control drives it, against the kernel's
// vivid driver inside the test guest (boot-guest). Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/camera/core/v4l2_devices.h"
#include "platform/camera/core/v4l2_source.h"
#include "platform/camera/qt/system_camera_service.h"
#include "tests/support/open_camera.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> frames{0};
void countingCallback(Image&) { ++frames; }

// The emulated guest is slow: a generous limit.
template <typename Done>
bool processUntil(Done done, std::chrono::milliseconds limit = 20s) {
  return quillo::testing::waitWithEvents(done, limit);
}

// Another program at the driver: v4l2-ctl.
int shell(const std::string& command) { return std::system(command.c_str()); }
void setControl(const std::string& name, int value) {
  ASSERT_EQ(shell("v4l2-ctl -d /dev/video0 -c " + name + "=" + std::to_string(value)), 0);
}


class ServiceDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frames = 0;
    panel.resize(640, 480);
    panel.show();
    service = std::make_unique<SystemCameraService>(
        [] { return listV4l2Cameras(libv4l2Io()); },
        [](const std::vector<CameraEntry>&) { return std::vector<int>{0}; }, 1000ms);
    ASSERT_EQ(quillo::testing::openCameras(*service, &countingCallback, {640, 480, 25.0}, &panel)
                  .cameras,
              std::vector<int>{0});
  }
  void TearDown() override {
    if (service) service->exit();
    service.reset();
    shell("[ -e /dev/video0 ] || mv /dev/video7 /dev/video0; "
          "v4l2-ctl -d /dev/video0 -c percentage_of_dropped_buffers=0 >/dev/null 2>&1");
  }

  bool framesFlow() {
    const int before = frames;
    return processUntil([&] { return frames > before + 3; });
  }
  QString notice() { return service->view(0) ? service->view(0)->notice() : QString("no view"); }

  QWidget panel;
  std::unique_ptr<SystemCameraService> service;
};

TEST_F(ServiceDriverTest, SaysSoWhenTheCameraGivesNoFramesAndClearsWhenTheyReturn) {
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(framesFlow());
  setControl("percentage_of_dropped_buffers", 100);
  EXPECT_TRUE(processUntil([&] { return notice() == "No frames from the camera"; }))
      << notice().toStdString();
  setControl("percentage_of_dropped_buffers", 0);
  EXPECT_TRUE(processUntil([&] { return notice().isEmpty(); })) << notice().toStdString();
  EXPECT_TRUE(framesFlow());
}

TEST_F(ServiceDriverTest, ACameraAnotherProgramStreamsFromIsBusy) {
  ASSERT_EQ(shell("v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=250 >/dev/null 2>&1 & "
                  "echo $! >/tmp/streamer; sleep 1"),
            0);
  EXPECT_FALSE(service->start());
  EXPECT_EQ(service->problem(0), "Camera busy: another program is using /dev/video0");
  shell("kill $(cat /tmp/streamer); while kill -0 $(cat /tmp/streamer) 2>/dev/null; do sleep 0.1; done");
  EXPECT_TRUE(service->start());
  EXPECT_TRUE(framesFlow());
}

// vivid's disconnect fails the open handles but keeps the node, which opens
// again at once. Hiding the node first makes it an unplug with the camera
// gone until a node appears again, under another name, as a replugged USB
// camera may.
TEST_F(ServiceDriverTest, RecoversByItselfWhenTheCameraComesBackUnderAnotherNode) {
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(framesFlow());
  ASSERT_EQ(shell("mv /dev/video0 /dev/quillo-hidden"), 0);
  ASSERT_EQ(shell("v4l2-ctl -d /dev/quillo-hidden -c disconnect=1"), 0);
  EXPECT_TRUE(processUntil([&] { return notice() == "Camera disconnected"; }))
      << notice().toStdString();
  // Gone: no video while no node is there.
  const int gone = frames;
  processUntil([] { return false; }, 1s);
  EXPECT_EQ(frames, gone);
  EXPECT_EQ(notice(), "Camera disconnected");
  const auto back = Clock::now();  // an upper bound: the shell's start counts too
  const int before = frames;
  ASSERT_EQ(shell("set -- $(stat -c '0x%t 0x%T' /dev/quillo-hidden) && "
                  "mknod /dev/video7 c $(($1)) $(($2)) && rm /dev/quillo-hidden"),
            0);
  EXPECT_TRUE(processUntil([&] { return notice().isEmpty() && frames > before; }, 10s))
      << notice().toStdString();
  std::printf("video back %.0f ms after the node came back\n",
              std::chrono::duration<double, std::milli>(Clock::now() - back).count());
  EXPECT_TRUE(framesFlow());
}

TEST_F(ServiceDriverTest, AStreamingFailureIsNotCalledAnUnplugAndStreamingRestarts) {
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(framesFlow());
  setControl("inject_fatal_streaming_error", 1);
  EXPECT_TRUE(processUntil([&] { return !notice().isEmpty(); })) << "no notice";
  EXPECT_FALSE(notice().startsWith("Camera disconnected")) << notice().toStdString();
  EXPECT_TRUE(processUntil([&] { return notice().isEmpty(); })) << notice().toStdString();
  EXPECT_TRUE(framesFlow());
}

}  // namespace
}  // namespace quillo::camera

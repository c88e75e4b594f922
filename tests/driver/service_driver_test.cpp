// The camera service, as capture control drives it, against the kernel's
// vivid driver inside the test guest (boot-guest). Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>

#include "platform/camera/core/file_source.h"
#include "platform/camera/core/v4l2_devices.h"
#include "platform/camera/core/v4l2_source.h"
#include "platform/camera/qt/camera_controls_page.h"
#include "platform/camera/qt/camera_entry_delegate.h"
#include "platform/camera/qt/camera_selection_dialog.h"
#include "platform/camera/qt/system_camera_service.h"
#include "tests/support/open_camera.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> frames{0};
// Frames whose middle row is one colour: a camera showing a plain test
// pattern, not vivid's colour bars.
std::atomic<int> plainFrames{0};
void countingCallback(Image& image) {
  const cv::Mat row = image.mat.row(image.mat.rows / 2);
  double low = 0, high = 0;
  cv::minMaxLoc(row.reshape(1), &low, &high);
  if (high - low < 30) ++plainFrames;
  ++frames;
}

// The emulated guest is slow: a generous limit.
template <typename Done>
bool processUntil(Done done, std::chrono::milliseconds limit = 20s) {
  return quillo::testing::waitWithEvents(done, limit);
}

// Another program at the driver: v4l2-ctl.
int shell(const std::string& command) { return std::system(command.c_str()); }
void setControl(const std::string& name, int value, const std::string& node = "/dev/video0") {
  ASSERT_EQ(shell("v4l2-ctl -d " + node + " -c " + name + "=" + std::to_string(value)), 0);
}
// What the driver holds, as another program reads it; -1 when it cannot.
int driverControl(const std::string& name, const std::string& node = "/dev/video0") {
  FILE* out = ::popen(("v4l2-ctl -d " + node + " --get-ctrl " + name + " 2>/dev/null").c_str(), "r");
  if (!out) return -1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  const char* value = read ? std::strrchr(line, ':') : nullptr;
  return value ? std::atoi(value + 1) : -1;
}

// An unplug as the kernel sees one: vivid's platform device leaves its
// driver, its nodes go, and open descriptors answer ENODEV. Plugged back,
// it starts from its defaults. All of vivid's cameras hang on that one
// device.
void unplug(int camera) {
  ASSERT_EQ(shell("echo vivid." + std::to_string(camera) +
                  " >/sys/bus/platform/drivers/vivid/unbind"),
            0);
}
void plugIn(int camera, const std::string& node = "/dev/video0") {
  ASSERT_EQ(shell("echo vivid." + std::to_string(camera) +
                  " >/sys/bus/platform/drivers/vivid/bind && "
                  "for i in $(seq 100); do [ -e " + node + " ] && exit 0; sleep 0.05; done; exit 1"),
            0);
}
// vivid with as many webcams as asked, /dev/video0 onwards.
bool loadVivid(int cameras) {
  const auto each = [cameras](const std::string& value) {
    std::string values = value;
    for (int i = 1; i < cameras; ++i) values += "," + value;
    return values;
  };
  return shell("modprobe -r vivid && modprobe vivid n_devs=" + std::to_string(cameras) +
               " node_types=" + each("0x1") + " num_inputs=" + each("1") +
               " input_types=" + each("0x0") + " && for i in $(seq 100); do "
               "[ -e /dev/video" + std::to_string(cameras - 1) +
               " ] && exit 0; sleep 0.05; done; exit 1") == 0;
}

using quillo::testing::whenModal;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


// The service over the machine's V4L2 cameras with the first one opened as
// capture control opens it, rendering into panel; null when it could not be.
std::unique_ptr<SystemCameraService> openFirstCamera(QWidget& panel) {
  auto service = std::make_unique<SystemCameraService>(
      [] { return listV4l2Cameras(libv4l2Io()); },
      [](const std::vector<CameraEntry>&) { return std::vector<int>{0}; }, 1000ms);
  const auto opened =
      quillo::testing::openCameras(*service, &countingCallback, {640, 480, 25.0}, &panel);
  EXPECT_EQ(opened.cameras, std::vector<int>{0});
  if (opened.cameras != std::vector<int>{0}) return nullptr;
  return service;
}

class ServiceDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frames = 0;
    plainFrames = 0;
    panel.resize(640, 480);
    panel.show();
    service = openFirstCamera(panel);
    ASSERT_TRUE(service);
  }
  void TearDown() override {
    if (service) service->exit();
    service.reset();
    shell("[ -e /sys/bus/platform/drivers/vivid/vivid.0 ] || "
          "echo vivid.0 >/sys/bus/platform/drivers/vivid/bind; "
          "[ -e /dev/video0 ] || mv /dev/video7 /dev/video0; "
          "v4l2-ctl -d /dev/video0 -c percentage_of_dropped_buffers=0 >/dev/null 2>&1");
  }

  bool framesFlow() {
    const int before = frames;
    return processUntil([&] { return frames > before + 3; });
  }
  QString notice() { return service->view(0) ? service->view(0)->notice() : QString("no view"); }

  // Plugs the first camera back in; true once its video runs again, with
  // the time that took said.
  bool videoBackAfterPlugIn() {
    const auto back = Clock::now();
    plugIn(0);
    const bool shown = processUntil([&] { return frames > 0 && notice().isEmpty(); });
    EXPECT_TRUE(shown) << notice().toStdString();
    std::printf("video %.0f ms after the camera was plugged in\n", millisecondsSince(back));
    return shown && framesFlow();
  }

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
  EXPECT_TRUE(processUntil([&] { return notice() == "Camera busy: another program is using /dev/video0"; }))
      << notice().toStdString();
  shell("kill $(cat /tmp/streamer); while kill -0 $(cat /tmp/streamer) 2>/dev/null; do sleep 0.1; done");
  // Taken when it is free, as during streaming: no second start.
  const auto free = Clock::now();
  EXPECT_TRUE(processUntil([&] { return frames > 0; })) << notice().toStdString();
  std::printf("video %.0f ms after the other program let go\n", millisecondsSince(free));
  EXPECT_TRUE(framesFlow());
}

// Unplugged while the key help is shown: capture starts once it is back.
TEST_F(ServiceDriverTest, ACameraUnpluggedBeforeTheFirstStartIsTakenWhenItIsBack) {
  unplug(0);
  EXPECT_FALSE(service->start());
  EXPECT_TRUE(processUntil([&] { return notice().startsWith("Camera not found"); }))
      << notice().toStdString();
  EXPECT_TRUE(videoBackAfterPlugIn());
}

// Another program's value, set while we stream, is the one the camera
// gets back after an unplug, not the one it had when we opened it.
TEST_F(ServiceDriverTest, AnotherProgramsValueSurvivesAnUnplugWhileStreaming) {
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(framesFlow());
  setControl("brightness", 60);
  ASSERT_TRUE(framesFlow());
  unplug(0);
  EXPECT_TRUE(processUntil([&] { return notice() == "Camera disconnected"; }))
      << notice().toStdString();
  ASSERT_TRUE(videoBackAfterPlugIn());
  EXPECT_EQ(driverControl("brightness"), 60);
}

// Unplugged while the controls page is open, with a value another program
// set while we streamed and one set on the page: the page says the camera
// has gone and takes no more changes; back, the camera has both values.
TEST_F(ServiceDriverTest, ControlValuesComeBackAfterAnUnplugWhileTheSettingsPagesAreOpen) {
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(framesFlow());
  setControl("brightness", 200);
  ASSERT_TRUE(service->stop());
  bool goneSaid = false, changesTaken = true;
  whenModal([&](QWidget* page) {
    auto* controlsPage = dynamic_cast<CameraControlsPage*>(page);
    auto* flip =
        controlsPage ? qobject_cast<QCheckBox*>(controlsPage->widgetFor(V4L2_CID_HFLIP)) : nullptr;
    if (!flip) {
      page->close();
      return;
    }
    flip->setChecked(true);
    unplug(0);
    auto* gone = page->findChild<QLabel*>("cameraGone");
    goneSaid = gone && processUntil([&] { return gone->isVisible(); });
    changesTaken = flip->isEnabled();
    QTest::keyClick(page, Qt::Key_Escape);
  });
  ASSERT_TRUE(service->getProperty(0, "camera_pp", nullptr));
  EXPECT_TRUE(goneSaid);
  EXPECT_FALSE(changesTaken);
  service->start();
  EXPECT_TRUE(processUntil([&] { return notice().startsWith("Camera not found"); }))
      << notice().toStdString();
  ASSERT_TRUE(videoBackAfterPlugIn());
  EXPECT_EQ(driverControl("brightness"), 200);
  EXPECT_EQ(driverControl("horizontal_flip"), 1);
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

// A camera plugged in while the dialog is open takes the selection from
// the file that was first, so Enter takes the camera.
TEST_F(ServiceDriverTest, ACameraPluggedInWhileTheDialogIsOpenIsSelected) {
  service->exit();
  const std::string still = "/tmp/quillo-still.png";
  ASSERT_TRUE(cv::imwrite(still, cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255))));
  const auto list = [still] {
    auto cameras = listV4l2Cameras(libv4l2Io());
    cameras.push_back(std::make_unique<FileSource>(still));
    return cameras;
  };
  unplug(0);
  std::string taken, listed;
  service = std::make_unique<SystemCameraService>(
      list, [this, &taken, &listed](const std::vector<CameraEntry>& cameras) {
        whenModal([&taken, &listed](QWidget* dialog) {
          auto* entries = dialog->findChild<QListWidget*>("cameraList");
          plugIn(0);
          // Usable, perhaps only at a second look.
          processUntil([&] {
            return entries->count() == 2 &&
                   entries->item(0)->data(CameraEntryDelegate::kProblemRole).toString().isEmpty();
          });
          for (int row = 0; row < entries->count(); ++row)
            listed += entries->item(row)->text().toStdString() + " " +
                      entries->item(row)->data(CameraEntryDelegate::kProblemRole).toString().toStdString() +
                      "\n";
          if (QListWidgetItem* item = entries->currentItem())
            taken = item->data(CameraEntryDelegate::kLocationRole).toString().toStdString();
          QTest::keyClick(entries, Qt::Key_Return);
        });
        return CameraSelectionDialog::choose(
            cameras, nullptr,
            {[this] { return service->relist(); }, {QString::fromUtf8(deviceFolder)}});
      });
  const int* indices = nullptr;
  EXPECT_EQ(service->selectCamera(&indices), 1);
  EXPECT_EQ(taken, "/dev/video0") << listed;
}

// Two of vivid's webcams: ours at /dev/video0, the other at /dev/video1
// showing a plain test pattern, so a frame tells which one it came from.
class TwoCamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frames = 0;
    plainFrames = 0;
    ASSERT_TRUE(loadVivid(2));
    setControl("test_pattern", 7, "/dev/video1");  // 100% red
  }
  void TearDown() override {
    if (service) service->exit();
    service.reset();
    shell("[ -e /dev/quillo-hidden ] && rm /dev/quillo-hidden");
    EXPECT_TRUE(loadVivid(1));
  }
  QString notice() { return service->view(0) ? service->view(0)->notice() : QString("no view"); }

  QWidget panel;
  std::unique_ptr<SystemCameraService> service;
};

// Ours is unplugged (its node hidden, vivid's disconnect failing what is
// open of it) and the other camera moved to its node.
TEST_F(TwoCamerasTest, AnotherCameraAtItsNodeIsNotTakenAndItsOwnIsTakenBack) {
  panel.resize(640, 480);
  panel.show();
  setControl("brightness", 200);
  service = openFirstCamera(panel);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(processUntil([&] { return frames > 5; }));
  EXPECT_EQ(plainFrames, 0);
  ASSERT_EQ(shell("mv /dev/video0 /dev/quillo-hidden && "
                  "v4l2-ctl -d /dev/quillo-hidden -c disconnect=1"),
            0);
  ASSERT_TRUE(processUntil([&] { return notice() == "Camera disconnected"; }))
      << notice().toStdString();
  ASSERT_EQ(shell("mv /dev/video1 /dev/video0"), 0);

  // Video settings, OK, Close: the other camera is still not ours.
  ASSERT_TRUE(service->stop());
  whenModal([](QWidget* page) { QTest::keyClick(page, Qt::Key_Return); });
  ASSERT_TRUE(service->getProperty(0, "video_pp", nullptr));
  bool goneSaid = false;
  whenModal([&](QWidget* page) {
    auto* gone = page->findChild<QLabel*>("cameraGone");
    goneSaid = gone && gone->isVisible();
    QTest::keyClick(page, Qt::Key_Return);
  });
  ASSERT_TRUE(service->getProperty(0, "camera_pp", nullptr));
  EXPECT_TRUE(goneSaid);
  service->start();
  const int before = frames;
  processUntil([] { return false; }, 3s);
  EXPECT_EQ(frames, before) << "frames from the other camera";
  EXPECT_EQ(driverControl("brightness"), 128) << "our value written into the other camera";
  EXPECT_FALSE(notice().isEmpty());

  // The other camera back at its own node, ours back at its node.
  const auto back = Clock::now();
  ASSERT_EQ(shell("mv /dev/video0 /dev/video1 && mv /dev/quillo-hidden /dev/video0"), 0);
  EXPECT_TRUE(processUntil([&] { return frames > before + 5 && notice().isEmpty(); }))
      << notice().toStdString();
  std::printf("video %.0f ms after the camera was back\n", millisecondsSince(back));
  const int plainBefore = plainFrames;
  ASSERT_TRUE(processUntil([&, now = frames.load()] { return frames > now + 5; }));
  EXPECT_EQ(plainFrames, plainBefore) << "frames from the other camera";
  EXPECT_EQ(driverControl("brightness"), 200);
  EXPECT_EQ(driverControl("brightness", "/dev/video1"), 128);
}

}  // namespace
}  // namespace quillo::camera

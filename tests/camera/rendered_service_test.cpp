// The camera service as capture control drives it, rendering into a real panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>

#include <filesystem>
#include <functional>

#include "platform/camera/qt/system_camera_service.h"
#include "callback_log.h"
#include "scripted_source.h"
#include "test_media.h"
#include "tests/support/file_camera_service.h"
#include "tests/support/open_camera.h"
#include "tests/support/qt_keys.h"
#include "tests/support/qt_wait.h"

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;
using quillo::testing::keys;
using quillo::testing::waitWithEvents;
using quillo::testing::whenModal;

// Opens the first camera as capture control does, to render into panel.
void setUpFirstCamera(SystemCameraService& service, QWidget& panel, VideoFormat format) {
  // The callback is a free function and carries no fixture state; it reaches the test's log
  // through testing::callbackLog, so the fixtures set that pointer before they open a camera.
  const auto opened =
      quillo::testing::openCameras(service, &testing::recordingCallback, format, &panel);
  EXPECT_EQ(opened.cameras, std::vector<int>{0});
}

// The service as capture control drives it, rendering into a real panel.
class RenderedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenCV orders channels blue, green, red, so this still is pure red. It has the panel's size,
    // which makes the first painting one to one.
    files = {testing::writeStill(folder.file("red.png"),
                                 cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255)))};
    panel.resize(160, 120);
    panel.show();
    testing::callbackLog = &log;
  }
  void TearDown() override {
    service->exit();
    testing::callbackLog = nullptr;
  }

  // Reads files at the time of the call, so a test that wants another picture or clip replaces
  // files[0] first.
  SystemCameraService& open(VideoFormat format) {
    service = quillo::testing::fileCameraService(files);
    setUpFirstCamera(*service, panel, format);
    return *service;
  }

  testing::TempFolder folder;
  std::vector<std::string> files;
  QWidget panel;
  testing::CallbackLog log;
  // Declared last and so destroyed first, while the panel it renders into and the log still exist.
  std::unique_ptr<SystemCameraService> service;
};

TEST_F(RenderedServiceTest, PaintsFramesOneToOneOrScaledWithAspectKept) {
  SystemCameraService& s = open({160, 120, 50});
  ASSERT_TRUE(s.start());
  VideoView* view = s.view(0);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  // What is painted is the frame as the callback left it.
  EXPECT_EQ(view->frame().pixelColor(80, 60), QColor(7, 7, 7));
  EXPECT_EQ(view->frameRect(), QRect(0, 0, 160, 120));
  // The view follows its panel through the event loop, hence the wait before the rectangle is
  // read. Height is now the limit: the picture stays 160 wide and (400 - 160) / 2 = 120 is left on
  // each side.
  panel.resize(400, 120);
  ASSERT_TRUE(waitWithEvents([&] { return view->width() == 400; }));
  EXPECT_EQ(view->frameRect(), QRect(120, 0, 160, 120));
  // Here width is the limit: 160x120 doubles to 320x240, with (480 - 240) / 2 = 120 above and
  // below.
  panel.resize(320, 480);
  ASSERT_TRUE(waitWithEvents([&] { return view->height() == 480; }));
  EXPECT_EQ(view->frameRect(), QRect(0, 120, 320, 240));
  s.stop();
  // The last frame stays up while capture is stopped.
  QApplication::processEvents();
  EXPECT_FALSE(view->frame().isNull());
}

TEST_F(RenderedServiceTest, VideoPageSizeTypedByKeysAppliesAtTheNextStart) {
  // A still of the full 640x480 replaces the small one, so a width of 320 in the log later can
  // only come from the changed format.
  files[0] = testing::writeStill(folder.file("vga.png"),
                                 cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255)));
  SystemCameraService& s = open({640, 480, 50});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(waitWithEvents([&] { return log.calls.load() > 0; }));
  s.stop();
  EXPECT_EQ(log.width.load(), 640);

  // Escape leaves the format alone.
  whenModal([](QWidget* page) { keys(page, "320x240", Qt::Key_Escape); });
  // The call returns once the modal page has closed, so the keys must be arranged beforehand. It
  // returns true even after Escape; only the format read back shows that nothing was applied.
  ASSERT_TRUE(s.getProperty(0, "video_pp", nullptr));
  VideoFormat format{};
  s.getProperty(0, "set_video_format", &format);
  EXPECT_EQ(format.width, 640);

  QString title;
  whenModal([&title](QWidget* page) {
    title = page->windowTitle();
    // The size list has the focus when the page opens, so the digits can be typed without a click.
    ASSERT_EQ(page->focusWidget(), page->findChild<QListWidget*>("sizeList"));
    keys(page, "320x240", Qt::Key_Return);
  });
  ASSERT_TRUE(s.getProperty(0, "video_pp", nullptr));
  EXPECT_EQ(title, "Video format");

  // A file camera has no controls; Enter closes the page.
  QString says;
  whenModal([&says](QWidget* page) {
    // Without the label, says stays empty and the comparison after the call fails.
    if (auto* none = page->findChild<QLabel*>("noControls")) says = none->text();
    keys(page, {}, Qt::Key_Return);
  });
  ASSERT_TRUE(s.getProperty(0, "camera_pp", nullptr));
  EXPECT_EQ(says, "This camera has no controls.");

  // Counted before the restart, so the wait ends on a frame of the new run and not on the 640 wide
  // ones already logged.
  const int before = log.calls.load();
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(waitWithEvents([&] { return log.calls.load() > before; }));
  s.stop();
  EXPECT_EQ(log.width.load(), 320);
}

TEST_F(RenderedServiceTest, FailedCameraKeepsItsLastFrameWithANotice) {
  files[0] = folder.file("clip.avi");
  if (!testing::writeClip(files[0], 3, {32, 24})) GTEST_SKIP() << "no FFV1 writer";
  SystemCameraService& s = open({32, 24, 100});
  ASSERT_TRUE(s.start());
  VideoView* view = s.view(0);
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  // With the file gone, the three-frame clip cannot be opened again once it has run out, and that
  // is the failure the notice reports.
  std::filesystem::remove(files[0]);
  // A slow reopen may first show the stall notice; the failure replaces it.
  ASSERT_TRUE(waitWithEvents([&] { return view->notice().startsWith("Camera disconnected"); }));
  EXPECT_FALSE(view->frame().isNull());
  s.stop();
  // The file is still missing, so a new start fails as well.
  EXPECT_FALSE(s.start());
}

TEST_F(RenderedServiceTest, MissingFileShowsItsProblemInThePanel) {
  files[0] = folder.file("missing.mkv");
  SystemCameraService& s = open({640, 480, 25});
  EXPECT_FALSE(s.start());
  VideoView* view = s.view(0);
  // The view exists although the start failed, which gives the problem a place to be shown.
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitWithEvents([&] { return !view->notice().isEmpty(); }));
  EXPECT_TRUE(view->notice().contains("missing.mkv"));
  EXPECT_TRUE(view->frame().isNull());
}

// A scripted camera rendering into a panel, with a short stall time.
class StallNoticeTest : public ::testing::Test {
 protected:
  // Compared with the notice as a whole, so it must match the service's wording exactly.
  static constexpr const char* kStall = "No frames from the camera";

  void SetUp() override {
    panel.resize(60, 40);
    panel.show();
    testing::callbackLog = &log;
  }
  void TearDown() override {
    // Exit comes before the log pointer is cleared, so callbacks running until then still find the
    // log. The service is null if a test ends before start().
    if (service) service->exit();
    testing::callbackLog = nullptr;
  }

  VideoView* start(int failAfter = -1) {
    // The second function picks camera 0 without asking anyone, and 100ms is the stall time,
    // twenty times the 5ms given to the source.
    service = std::make_unique<SystemCameraService>(
        [this, failAfter] {
          auto scripted = std::make_unique<testing::ScriptedSource>(5ms, failAfter);
          // Ownership moves to the service just below; this plain pointer lets the test pause the
          // camera and is valid only as long as the service keeps the source.
          source = scripted.get();
          std::vector<std::unique_ptr<CameraSource>> sources;
          sources.push_back(std::move(scripted));
          return sources;
        },
        [](const std::vector<CameraEntry>&) { return std::vector<int>{0}; }, 100ms);
    setUpFirstCamera(*service, panel, {640, 480, 25});
    EXPECT_TRUE(service->start());
    return service->view(0);
  }

  QWidget panel;
  testing::CallbackLog log;
  std::unique_ptr<SystemCameraService> service;
  testing::ScriptedSource* source = nullptr;
};

TEST_F(StallNoticeTest, ShownWhileNoFrameComesAndClearedByTheNextOne) {
  VideoView* view = start();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitWithEvents([&] { return !view->frame().isNull(); }));
  source->paused = true;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
  EXPECT_FALSE(view->frame().isNull());  // the last frame stays under it

  // Read while the camera is still paused, so a higher count afterwards shows that a new frame
  // arrived by the time the notice cleared.
  const int before = log.calls.load();
  source->paused = false;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice().isEmpty(); }));
  EXPECT_GT(log.calls.load(), before);

  // Stop ends a stalled wait; stopped is not stalled.
  source->paused = true;
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
  service->stop();
  // Checked without a wait: the notice must be gone when stop() returns.
  EXPECT_TRUE(view->notice().isEmpty());
  // And the next start watches again.
  ASSERT_TRUE(service->start());
  // The source is still paused, so this run gets no frame and the stall must be noticed from the
  // start itself.
  ASSERT_TRUE(waitWithEvents([&] { return view->notice() == kStall; }));
}

TEST_F(StallNoticeTest, FailureNoticeIsNotReplaced) {
  VideoView* view = start(3);
  // Waits for any notice at all, so the check below also shows that the failure was not preceded
  // by a stall notice.
  ASSERT_TRUE(waitWithEvents([&] { return !view->notice().isEmpty(); }));
  ASSERT_EQ(view->notice(), "Camera disconnected");
  // Well past the stall time: the failure still says what happened.
  const auto until = std::chrono::steady_clock::now() + 500ms;
  // The result is ignored because this only lets 500ms pass, five stall times, with events running
  // so that a late notice would reach the view.
  waitWithEvents([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(view->notice(), "Camera disconnected");
}

}  // namespace
}  // namespace quillo::camera

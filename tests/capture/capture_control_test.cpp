/*
 * Drives capture control against a fake camera service that logs its calls as strings, so that a
 * test can compare whole call sequences. Each scenario installs the fake, runs its actions on a
 * panel and checks the log in order. A fixture with one camera already open looks at what the
 * service was handed, and at the module's frame processor while the settings pages show. The last
 * test holds the helper that other tests open cameras with to the same log.
 */
#include "capture/capture_control.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "recognition/entry_points.h"
#include "recognition/frame_processor.h"
#include "tests/support/fake_camera_service.h"
#include "tests/support/open_camera.h"

namespace quillo {
namespace {

using Calls = std::vector<std::string>;

// The whole log of a successful open with selection {3, 1}: the settings go to camera 3, the first
// entry, and init follows once format, callback and window are set. Scenarios put it in front of
// their own calls, so a change in the opening order is made here once.
const Calls kOpenFirstOfTwo = {
    "count",
    "select",
    "set 3 enable 1",
    "set 3 render 1",
    "set 3 set_video_format 640x480@25.000000",
    "set 3 callback",
    "set 3 window",
    "init",
};

Calls concat(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Scenario {
  const char* name;
  std::vector<int> selection;
  std::function<void(QWidget& panel)> actions;
  Calls expected;
};

class CaptureControlTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CaptureControlTest, CallsTheServiceInOrder) {
  const Scenario& s = GetParam();
  testing::FakeCameraService fake;
  fake.selection = s.selection;
  UseCameraService(fake);
  QWidget panel;

  s.actions(panel);

  // Whole logs are compared, so an extra call fails the scenario just as a missing or misplaced
  // one does.
  EXPECT_EQ(fake.calls, s.expected);
}

const Scenario kScenarios[] = {
    {"NoCameraSelectedSetsNothing", {},
     [](QWidget& p) { EXPECT_FALSE(OpenCamera(p)); },
     {"count", "select"}},
    {"FirstOfTwoCamerasIsUsed", {3, 1},
     [](QWidget& p) {
       EXPECT_TRUE(OpenCamera(p));
       EXPECT_EQ(CameraIndex(), 3);
     },
     kOpenFirstOfTwo},
    {"SettingsStopPagesStart", {3, 1},
     [](QWidget& p) {
       OpenCamera(p);
       StartCapture();
       // Capture is running at this point, so the log must show stop before the first page is
       // fetched and start again after the last.
       ShowCaptureSettings();
     },
     concat({kOpenFirstOfTwo,
             {"start", "stop", "get 3 video_pp", "get 3 camera_pp", "start"}})},
    {"CloseWhenNeverOpened", {},
     [](QWidget&) { CloseCamera(); },
     {"exit"}},
    {"CloseAfterNoCamera", {},
     [](QWidget& p) {
       OpenCamera(p);
       CloseCamera();
     },
     {"count", "select", "exit"}},
    {"CloseWhenInitialised", {3, 1},
     [](QWidget& p) {
       OpenCamera(p);
       CloseCamera();
     },
     concat({kOpenFirstOfTwo, {"exit"}})},
    {"CloseWhileCapturing", {3, 1},
     [](QWidget& p) {
       OpenCamera(p);
       StartCapture();
       // No stop is expected between start and exit, unlike when the settings open.
       CloseCamera();
     },
     concat({kOpenFirstOfTwo, {"start", "exit"}})},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, CaptureControlTest,
                         ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return info.param.name; });

// One camera, opened.
class OpenedCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.selection = {0};
    UseCameraService(fake);
    ASSERT_TRUE(OpenCamera(panel));
  }

  testing::FakeCameraService fake;
  QWidget panel;
};

TEST_F(OpenedCamera, HandsTheFrameCallbackAndThePanelHandle) {
  EXPECT_EQ(fake.callback, &FrameCallback);
  EXPECT_EQ(fake.window, static_cast<uintptr_t>(panel.winId()));
  EXPECT_EQ(fake.format.width, 640);
  EXPECT_EQ(fake.format.height, 480);
  EXPECT_EQ(fake.format.fps, 25.0);
}

TEST_F(OpenedCamera, SettingsReleaseTheWorkingImagesWhileStopped) {
  StartCapture();
  Image frame{cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 60))};
  FrameCallback(frame);
  // Without this check the one in the page hook could pass merely because no frame had ever left
  // working images behind.
  ASSERT_TRUE(moduleFrameProcessor().hasWorkingImages());

  std::vector<std::string> seenOnPages;
  // The hook runs while a page is open. It also notes the page's name, since an expectation inside
  // a hook that never ran would prove nothing.
  fake.onPage = [&](const std::string& page) {
    EXPECT_FALSE(moduleFrameProcessor().hasWorkingImages()) << page;
    seenOnPages.push_back(page);
  };
  ShowCaptureSettings();

  EXPECT_EQ(seenOnPages, (std::vector<std::string>{"video_pp", "camera_pp"}));
}

// The other tests open their cameras with this helper, in place of capture
// control; it must call the service as capture control does.
TEST(OpenCameraHelper, CallsTheServiceAsCaptureControlDoes) {
  testing::FakeCameraService byCaptureControl, byHelper;
  byCaptureControl.selection = byHelper.selection = {3, 1};
  UseCameraService(byCaptureControl);
  QWidget panel;
  ASSERT_TRUE(OpenCamera(panel));
  // The helper gets the very callback and format the first fake received, so the logs can differ
  // only in which calls are made and in what order.
  testing::openCameras(byHelper, byCaptureControl.callback, byCaptureControl.format, &panel);
  EXPECT_EQ(byHelper.calls, byCaptureControl.calls);
  EXPECT_EQ(byHelper.calls, kOpenFirstOfTwo);
}

}  // namespace
}  // namespace quillo

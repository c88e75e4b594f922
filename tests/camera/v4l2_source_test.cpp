/*
 * Runs V4l2Source and listV4l2Cameras against a FakeDevice, whose fields script what the driver
 * answers and record what it was asked. A test sets those fields, calls the source and then
 * compares the records, above all the counts of open descriptors and mapped buffers. The usual
 * path is open, then grab until it says Lost or Broken; after a loss, awaitReturn finds the camera
 * again and open restores its format and controls. The replug tests add a temporary folder with
 * node files, because the source looks for cameras by the files it finds there.
 */
#include "platform/camera/core/v4l2_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "platform/camera/core/v4l2_devices.h"
#include "fake_device.h"
#include "test_media.h"

namespace quillo::camera {
namespace {

using testing::FakeDevice;

// The source works on this very device object, so a test can change the device in mid-stream. The
// device is declared first and so outlives the source. Each test gets a new fixture, and no
// scripted error carries over. Inside quillo::camera plain testing means quillo::testing, hence
// the leading :: for GoogleTest.
class V4l2SourceTest : public ::testing::Test {
 protected:
  FakeDevice device;
  V4l2Source source{device, "/dev/video0", "Fake Cam"};
  StopSignal stop;
};

struct FormatCase {
  const char* name;
  VideoFormat requested;
  // Expected twice: as the size the driver was set to and as the size the source reports.
  FrameSize size;
  Fraction interval;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class V4l2FormatTest : public V4l2SourceTest,
                       public ::testing::WithParamInterface<FormatCase> {};

TEST_P(V4l2FormatTest, SetsTheChosenFormatAndRate) {
  // An empty message means success. Comparing the message rather than the status prints the reason
  // when an open fails.
  ASSERT_EQ(source.open(GetParam().requested).message, "");
  EXPECT_EQ(device.formatSet, GetParam().size);
  EXPECT_EQ(source.frameSize(), GetParam().size);
  EXPECT_EQ(device.intervalSet, GetParam().interval);
}

// 800x600 is not among the device's sizes, so 640x480 is set. A rate of 17 is 2 away from 15 and 8
// away from 25, so the interval is 1/15.
INSTANTIATE_TEST_SUITE_P(
    Requests, V4l2FormatTest,
    ::testing::Values(FormatCase{"exact", {640, 480, 25}, {640, 480}, {1, 25}},
                      FormatCase{"nearestSize", {800, 600, 25}, {640, 480}, {1, 25}},
                      FormatCase{"nearestRate", {320, 240, 17}, {320, 240}, {1, 15}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(V4l2SourceTest, StreamsFramesWithoutTheRowPadding) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  cv::Mat frame;
  // Five frames come out of three buffers, so the stream can only go on if grab gives each buffer
  // back after copying its picture.
  for (int expected = 1; expected <= 5; ++expected) {
    ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
    ASSERT_EQ(frame.size(), cv::Size(320, 240));
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(frame.isContinuous());
    // Frame n has the value n in every channel, which shows that no frame is repeated or left out.
    // The last pixel is checked because a wrong row length adds up: one byte missed per row is 239
    // bytes by the last row.
    EXPECT_EQ(frame.at<cv::Vec3b>(239, 319), cv::Vec3b::all(uchar(expected)));
  }
  // Every buffer goes back to the driver.
  EXPECT_EQ(device.queuedBuffers(), 3u);
}

TEST_F(V4l2SourceTest, EachFrameCarriesTheDriversTimeAndCount) {
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  device.nextSequence = 7;
  // One entry per frame: the third frame would have number 9, and the skip of 3 makes it 12. The
  // gap must reach the stamp unchanged, since 12 - 8 - 1 = 3 is how a reader counts the lost
  // frames.
  device.sequenceSkips = {0, 0, 3};
  cv::Mat frame;
  const std::int64_t sequences[] = {7, 8, 12, 13};
  for (int i = 0; i < 4; ++i) {
    const GrabResult grabbed = source.grab(frame, stop);
    ASSERT_EQ(grabbed.status, GrabStatus::Frame);
    EXPECT_EQ(grabbed.stamp.sequence, sequences[i]);
    // The buffer's own time, not the time it was taken.
    EXPECT_DOUBLE_EQ(grabbed.stamp.time, 1000.25 + 0.04 * i);
  }
}

TEST_F(V4l2SourceTest, ADriverWithoutAMonotonicTimeIsStampedAtTheDequeue) {
  // Unknown: no promise of a clock; copy: a time another program wrote.
  for (const std::uint32_t kind : {V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, V4L2_BUF_FLAG_TIMESTAMP_COPY}) {
    SCOPED_TRACE(kind);
    // The second pass opens a source that is still streaming, so open must also work without a
    // close before it.
    ASSERT_EQ(source.open({640, 480, 25}).message, "");
    device.timestampKind = kind;
    cv::Mat frame;
    // On Linux steady_clock is the monotonic clock that V4L2 stamps use too, so stamps made at the
    // dequeue can be compared with those of a driver. The stamp must fall between the two readings
    // around the grab.
    const double before =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const GrabResult grabbed = source.grab(frame, stop);
    const double after =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    ASSERT_EQ(grabbed.status, GrabStatus::Frame);
    EXPECT_GE(grabbed.stamp.time, before);
    EXPECT_LE(grabbed.stamp.time, after);
    EXPECT_GE(grabbed.stamp.sequence, 0);
  }
}

TEST_F(V4l2SourceTest, SkipsBadFramesAndClosesAtOnceWhenTheCameraIsGone) {
  cv::Mat frame;
  // Gone as a driver may say it in a dequeue, and as an unplug does.
  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "dequeue says ENODEV");
    ASSERT_EQ(source.open({640, 480, 25}).message, "");
    // One grab has to get past both errors: a damaged frame and an empty queue are no reason to
    // give up the stream.
    device.dequeueErrors = {EIO, EAGAIN, 0};
    EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
    if (unplug) device.unplug();
    else device.dequeueErrors = {ENODEV};
    // Both ways of vanishing must end in the same status and the same words, so the caller needs
    // only one path for a lost camera.
    const GrabResult gone = source.grab(frame, stop);
    EXPECT_EQ(gone.status, GrabStatus::Lost);
    EXPECT_EQ(gone.message, "Camera disconnected");
    // Closed without being asked, so the driver can let the node go.
    EXPECT_EQ(device.openFds, 0);
    EXPECT_EQ(device.mapped, 0);
  }
}

TEST_F(V4l2SourceTest, BrokenStreamIsToldFromAnUnplugAndEndsWithoutSpinning) {
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  // A queue in its error state: the flag up and every dequeue failing.
  device.pollEvents = POLLERR;
  // Far more failures than the test allows dequeues, so the list cannot run out and let a frame
  // through by chance.
  device.dequeueErrors.assign(10000, EIO);
  cv::Mat frame;
  const GrabResult broken = source.grab(frame, stop);
  // Broken means the camera is still there and a new open can help; Lost means waiting for it to
  // return. Mixing them up would make the caller wait for a camera that never left.
  EXPECT_EQ(broken.status, GrabStatus::Broken);
  EXPECT_EQ(broken.message,
            std::string("The camera stopped streaming (") + std::strerror(EIO) +
                "); restarting");
  // The device records each request, so a loop that keeps retrying on POLLERR shows up here as a
  // high count.
  EXPECT_LE(std::count(device.calls.begin(), device.calls.end(),
                       (unsigned long)VIDIOC_DQBUF), 3);
  EXPECT_EQ(device.openFds, 0);
  // A restart clears the error state.
  device.pollEvents = POLLIN;
  // Most of the 10000 errors are still waiting in the list and would fail the new stream as well.
  device.dequeueErrors.clear();
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
}

TEST_F(V4l2SourceTest, CloseReleasesTheBuffersSoTheFormatCanChange) {
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  source.close();
  EXPECT_EQ(device.mapped, 0);
  EXPECT_EQ(device.openFds, 0);
  // The driver answers EBUSY to a new buffer request while any is mapped.
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_EQ(device.formatSet, (FrameSize{320, 240}));
  // Finds the first stream stop and looks at the request right after it. Streaming must end before
  // the buffers are given up, and nothing else may come in between.
  const auto off = std::find(device.calls.begin(), device.calls.end(),
                             (unsigned long)VIDIOC_STREAMOFF);
  ASSERT_NE(off, device.calls.end());
  EXPECT_EQ(*std::next(off), (unsigned long)VIDIOC_REQBUFS);
}

TEST_F(V4l2SourceTest, BusyOrMissingCameraGivesAMessage) {
  // The node itself opens here and the refusal comes when the format is set, which is where a
  // camera held by another program shows itself. This gives the status Busy.
  device.setFormatErrno = EBUSY;
  const OpenResult busy = source.open({640, 480, 25});
  EXPECT_NE(busy.message.find("Camera busy"), std::string::npos);
  EXPECT_EQ(busy.status, OpenStatus::Busy);
  EXPECT_EQ(device.openFds, 0);
  device.setFormatErrno = 0;
  // The busy open above did reach the camera. That is enough for the source to know it, so a
  // missing node now gives Absent and not Failed.
  device.openErrno = ENOENT;
  const OpenResult missing = source.open({640, 480, 25});
  EXPECT_NE(missing.message.find("Camera not found"), std::string::npos);
  EXPECT_EQ(missing.status, OpenStatus::Absent);  // seen before: waited for
  cv::Mat frame;
  // A grab without an open stream fails at once. It is not Lost, because no running stream went
  // away.
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Failed);
}

// Whichever step fails, nothing of the camera is kept: no descriptor, no
// mapped buffer, so the next open starts clean.
TEST_F(V4l2SourceTest, EveryFailedOpenLeavesTheCameraClosed) {
  // The rows follow the order of the steps in open. The later the step, the more there is to undo:
  // a refused format leaves only the descriptor, a failed STREAMON leaves queued and mapped
  // buffers too.
  const struct {
    unsigned long request;
    const char* message;
  } cases[] = {
      {VIDIOC_S_FMT, "The camera refuses the format 640x480: Input/output error"},
      {VIDIOC_REQBUFS, "The camera gives no capture buffers: Input/output error"},
      {VIDIOC_QUERYBUF, "Cannot query a capture buffer: Input/output error"},
      {VIDIOC_QBUF, "Cannot queue a capture buffer: Input/output error"},
      {VIDIOC_STREAMON, "The camera does not start streaming: Input/output error"},
  };
  for (const auto& c : cases) {
    // The assignment replaces the whole map, so exactly one request fails in each pass and the
    // steps before it succeed.
    device.failing = {{c.request, EIO}};
    const OpenResult result = source.open({640, 480, 25});
    EXPECT_EQ(result.status, OpenStatus::Failed) << c.message;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(device.openFds, 0) << c.message;
    EXPECT_EQ(device.mapped, 0) << c.message;
  }
  device.failing.clear();
  // The same source opens normally after five failures, so none of them left a state behind that
  // blocks it.
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
}

TEST_F(V4l2SourceTest, ChosenPixelFormatIsStreamedAndConvertedByUs) {
  const auto formats = source.pixelFormats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(formats[1].fourcc, V4L2_PIX_FMT_MJPEG);
  // rfind with position 0 tests for a prefix: the name starts with the four-letter code, and the
  // rest is free.
  EXPECT_EQ(formats[1].name.rfind("MJPG", 0), 0u) << formats[1].name;

  // The choice takes effect at the next open; a stream that is running keeps its format.
  source.setPixelFormat(V4L2_PIX_FMT_YUYV);
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_TRUE(device.openedUnconverted);
  EXPECT_EQ(device.formatRequested, V4L2_PIX_FMT_YUYV);
  cv::Mat frame;
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  ASSERT_EQ(frame.type(), CV_8UC3);
  ASSERT_EQ(frame.size(), cv::Size(320, 240));
  // Every byte of the first frame is 1: Y = 1, U = V = 1.
  cv::Mat bgr;
  // The expected colour comes from the same OpenCV conversion, run on one YUYV pair. Two pixels
  // share U and V in four bytes, so the smallest picture is 1x2.
  cv::cvtColor(cv::Mat(1, 2, CV_8UC2, cv::Scalar::all(1)), bgr, cv::COLOR_YUV2BGR_YUYV);
  // Column 319 is odd and so the second pixel of its pair, hence (0, 1) on the right.
  EXPECT_EQ(frame.at<cv::Vec3b>(239, 319), bgr.at<cv::Vec3b>(0, 1));

  // Back to automatic: libv4l2 converts to BGR24 again.
  source.setPixelFormat(0);
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_FALSE(device.openedUnconverted);
  EXPECT_EQ(device.formatRequested, V4L2_PIX_FMT_BGR24);
}

// Streamed natively: libv4l2's plugin would drop the data offset and
// shift every picture by it.
TEST_F(V4l2SourceTest, MultiplanarCameraStreamsItsPictureFromTheDataOffset) {
  device.multiplanar = true;
  // Without the single-planar capture flag the source has to use the multiplanar buffer type for
  // all its requests.
  device.caps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
  // 128 bytes are 64 YUYV pixels. A source that ignored the offset would show the picture shifted
  // by that much.
  device.dataOffset = 128;
  device.nativeFormats = {V4L2_PIX_FMT_YUYV};
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  // No pixel format was chosen here. For a multiplanar camera automatic means a native format that
  // the source converts itself, not BGR24 from libv4l2.
  EXPECT_EQ(device.formatRequested, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(device.formatSet, (FrameSize{320, 240}));
  cv::Mat frame;
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  ASSERT_EQ(frame.size(), cv::Size(320, 240));
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(1, 2, CV_8UC2, cv::Scalar::all(1)), bgr, cv::COLOR_YUV2BGR_YUYV);
  // The first and the last pixel together show that the picture starts at the offset and is still
  // complete at its end.
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), bgr.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(frame.at<cv::Vec3b>(239, 319), bgr.at<cv::Vec3b>(0, 1));
  source.close();
  EXPECT_EQ(device.openFds, 0);
  EXPECT_EQ(device.mapped, 0);
  // Nothing we can read: said so, nothing left open.
  device.nativeFormats = {v4l2_fourcc('N', 'M', '1', '2')};
  EXPECT_EQ(source.open({320, 240, 25}).message,
            "The camera delivers no picture format this program reads");
  EXPECT_EQ(device.openFds, 0);
}

TEST_F(V4l2SourceTest, OneNativeFormatGivesNoChoice) {
  // H264 is not a format the source reads, so YUYV alone is left. A single format gives an empty
  // list, not a list of one, as there is nothing to choose.
  device.nativeFormats = {V4L2_PIX_FMT_YUYV, v4l2_fourcc('H', '2', '6', '4')};
  EXPECT_TRUE(source.pixelFormats().empty());
}

TEST_F(V4l2SourceTest, OffersItsSizesWithTheirRates) {
  device.intervals = {{1, 30}, {1, 15}};
  const auto options = source.sizeOptions(0);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[1].width, 640);
  // The device lists 30 before 15; the rates come out in ascending order.
  EXPECT_EQ(options[1].rates, (std::vector<double>{15, 30}));
  // The source was never opened in this test, so the query must close whatever it opened for
  // itself.
  EXPECT_EQ(device.openFds, 0);
}

// Builds a control description as a driver would fill it in. Clearing it first leaves the default
// value and the reserved fields at 0. The name field has 32 bytes, so a name may have at most 31
// characters.
v4l2_queryctrl control(std::uint32_t id, v4l2_ctrl_type type, const char* name,
                       std::int32_t min, std::int32_t max, std::uint32_t flags = 0) {
  v4l2_queryctrl c;
  std::memset(&c, 0, sizeof c);
  c.id = id;
  c.type = type;
  std::strcpy(reinterpret_cast<char*>(c.name), name);
  c.minimum = min;
  c.maximum = max;
  c.step = 1;
  c.flags = flags;
  return c;
}

TEST_F(V4l2SourceTest, ControlsAreReadFromTheDriver) {
  // Three of these five are listed: a disabled control and one of a string type are left out. An
  // inactive control stays in the list and is marked, since another control can make it active
  // again.
  device.controls = {
      control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255),
      control(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3,
              V4L2_CTRL_FLAG_UPDATE),
      control(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure", 3, 2047,
              V4L2_CTRL_FLAG_INACTIVE),
      control(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", 0, 1,
              V4L2_CTRL_FLAG_DISABLED),
      control(V4L2_CID_POWER_LINE_FREQUENCY + 100, V4L2_CTRL_TYPE_STRING, "Text", 0, 1)};
  // Menu entries as this driver has them: 0 and 2 do not exist.
  device.menus = {{{V4L2_CID_EXPOSURE_AUTO, 1}, "Manual Mode"},
                  {{V4L2_CID_EXPOSURE_AUTO, 3}, "Aperture Priority Mode"}};
  auto controls = source.controls();
  ASSERT_NE(controls, nullptr);
  const auto list = controls->list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Brightness");
  EXPECT_EQ(list[1].type, ControlType::Menu);
  ASSERT_EQ(list[1].menu.size(), 2u);
  // A menu entry keeps the driver's own value. The second entry stands at index 1 but means 3, so
  // the index must not be used for setting it.
  EXPECT_EQ(list[1].menu[1].value, 3);
  EXPECT_EQ(list[1].menu[1].name, "Aperture Priority Mode");
  EXPECT_TRUE(list[1].updatesOthers);
  EXPECT_TRUE(list[2].inactive);
  EXPECT_TRUE(controls->setValue(V4L2_CID_BRIGHTNESS, 140));
  EXPECT_EQ(controls->value(V4L2_CID_BRIGHTNESS), 140);
  // The controls object has its own hold on the camera, and destroying it must let go of the node.
  controls.reset();
  EXPECT_EQ(device.openFds, 0);
}

// A camera with controls a user has set, and some that are not the user's.
class V4l2ReplugTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the source is constructed before its node file exists.
  // The file makes the node visible to a search of the folder, and the bus info in device.nodes
  // says which camera is behind it.
  void SetUp() override {
    std::ofstream(folder.file("video0")) << "";
    device.nodes = {{"video0", device.busInfo}};
    device.controls = {
        control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255),
        control(V4L2_CID_AUTOGAIN, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic", 0, 1,
                V4L2_CTRL_FLAG_UPDATE),
        control(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255),
        control(V4L2_CID_GAIN + 1, V4L2_CTRL_TYPE_INTEGER, "Measured", 0, 255,
                V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE),
        control(V4L2_CID_GAIN + 2, V4L2_CTRL_TYPE_BUTTON, "Reset", 0, 0)};
    // Every value differs from the one in defaults(), so a test can tell a restored control from
    // one that was merely reset.
    device.values = {{V4L2_CID_BRIGHTNESS, 140}, {V4L2_CID_AUTOGAIN, 0},
                     {V4L2_CID_GAIN, 77}, {V4L2_CID_GAIN + 1, 5}};
  }
  // What the camera holds after it has lost power. A test assigns this to device.values after an
  // unplug to play the replugged camera.
  std::map<std::uint32_t, std::int32_t> defaults() const {
    return {{V4L2_CID_BRIGHTNESS, 128}, {V4L2_CID_AUTOGAIN, 1},
            {V4L2_CID_GAIN, 0}, {V4L2_CID_GAIN + 1, 9}};
  }

  // Declared first because the source takes its path from it.
  testing::TempFolder folder;
  FakeDevice device;
  V4l2Source source{device, folder.file("video0"), "Fake Cam"};
  StopSignal stop;
  cv::Mat frame;
};

TEST_F(V4l2ReplugTest, ComesBackUnderAnotherNodeWithItsFormatAndControls) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  device.unplug();
  std::filesystem::remove(folder.file("video0"));
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Lost);

  // Another camera takes the old node; ours comes back as video3.
  device.nodes = {{"video0", "usb-0000:00:14.0-2"}, {"video3", device.busInfo}};
  device.values = defaults();
  // Emptied so that the list compared below holds only the restoring writes. These are three of
  // the five controls: the read-only one is not written and the button is not pressed.
  device.sets.clear();
  std::ofstream(folder.file("video0")) << "";
  // The node may appear before the wait begins or in the middle of it; awaitReturn has to find it
  // in both cases.
  std::thread plugIn([&] { std::ofstream(folder.file("video3")) << ""; });
  const bool back = source.awaitReturn(stop);
  // Joined before the assertion, because a failed ASSERT leaves the test at once and destroying a
  // joinable thread ends the whole program.
  plugIn.join();
  ASSERT_TRUE(back);
  // The source follows the camera by its bus info and takes over the new node, although a node
  // with the old name exists again.
  EXPECT_EQ(source.location(), folder.file("video3"));
  // awaitReturn may open nodes to see who is there, but it leaves none open; streaming needs a new
  // open.
  EXPECT_EQ(device.openFds, 0);

  // Cleared so that the size checked next can only come from the open that follows.
  device.formatSet = {};
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_EQ(device.formatSet, (FrameSize{320, 240}));
  EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 140);
  EXPECT_EQ(device.values[V4L2_CID_AUTOGAIN], 0);
  EXPECT_EQ(device.values[V4L2_CID_GAIN], 77);
  EXPECT_EQ(device.values[V4L2_CID_GAIN + 1], 9);  // the driver's, not ours
  // Automatic gain off before gain is set, as the driver lists them.
  EXPECT_EQ(device.sets, (std::vector<std::uint32_t>{V4L2_CID_BRIGHTNESS,
                                                     V4L2_CID_AUTOGAIN, V4L2_CID_GAIN}));
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
}

// The controls page opened before capture starts again shows the
// camera's values, not its defaults, and what is changed there stays.
TEST_F(V4l2ReplugTest, ControlsPageAfterAReplugShowsTheCamerasValues) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  device.unplug();
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Lost);
  device.nodes = {{"video0", device.busInfo}};
  device.values = defaults();
  ASSERT_TRUE(source.awaitReturn(stop));
  auto controls = source.controls();
  ASSERT_NE(controls, nullptr);
  // 140 and not the default 128, although open has not run since the replug. The restoring
  // therefore cannot be left to open alone.
  EXPECT_EQ(controls->value(V4L2_CID_BRIGHTNESS), 140);
  controls->setValue(V4L2_CID_GAIN, 90);
  controls.reset();
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  // The saved gain was 77. Writing it again at this open would undo the change just made on the
  // page.
  EXPECT_EQ(device.values[V4L2_CID_GAIN], 90);
}

TEST_F(V4l2ReplugTest, ControlsChangedBetweenOpensAreNotUndone) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  source.close();
  // The controls object is a temporary and is gone at the end of this statement, before the next
  // open.
  source.controls()->setValue(V4L2_CID_BRIGHTNESS, 200);
  device.sets.clear();
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 200);
  // Values are written back only after a replug. An ordinary reopen writes no control, or it would
  // overwrite changes made while the source was closed.
  EXPECT_TRUE(device.sets.empty());
}

// Only a camera this source has had can be waited for.
TEST_F(V4l2ReplugTest, OpenWhileUnpluggedSaysTheCameraIsAbsent) {
  // A second source for the same node that has never reached the camera. With the same ENOENT it
  // says Failed, so a mistyped path is not waited for forever.
  V4l2Source never(device, folder.file("video0"), "Fake Cam");
  device.openErrno = ENOENT;
  const OpenResult first = never.open({320, 240, 25});
  EXPECT_EQ(first.status, OpenStatus::Failed);
  EXPECT_NE(first.message, "");
  device.openErrno = 0;
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  source.close();
  for (const int error : {EBUSY, ENOENT}) {
    device.openErrno = error;
    const OpenResult again = source.open({320, 240, 25});
    // EBUSY from opening the node gives Failed here, while EBUSY from setting the format gives
    // Busy in the test further up. Only ENOENT means that the camera is away.
    EXPECT_EQ(again.status, error == ENOENT ? OpenStatus::Absent : OpenStatus::Failed) << error;
    EXPECT_NE(again.message, "");
  }
}

TEST_F(V4l2ReplugTest, WaitForACameraThatStaysAwayEndsAtStop) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  device.unplug();
  std::filesystem::remove(folder.file("video0"));
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Lost);
  // The request may come before the wait starts or during it, and both must end it with false.
  std::thread stopper([&] { stop.request(); });
  // EXPECT and not ASSERT, so that the join below is reached even when this fails.
  EXPECT_FALSE(source.awaitReturn(stop));
  stopper.join();
}

// Wherever the camera's values last changed (our controls page, another
// program while we stream or before we let go), an unplug, while capture
// runs or is stopped for the settings pages, brings those values back.
struct KeptValueCase {
  const char* name;
  // Called with the source streaming. It must leave the brightness at 200, the camera unplugged
  // and no descriptor open. An ASSERT in it returns only from the function itself, and the test
  // then goes on.
  std::function<void(V4l2Source&, FakeDevice&)> changeThenUnplug;
};
void PrintTo(const KeptValueCase& c, std::ostream* out) { *out << c.name; }

class V4l2KeptValuesTest : public V4l2ReplugTest,
                           public ::testing::WithParamInterface<KeptValueCase> {};

// After the change and the unplug, the device is given its default values, with brightness 128.
// The 200 expected at the end can then only come from what the source remembered.
TEST_P(V4l2KeptValuesTest, AReplugRestoresTheValuesTheCameraLastHad) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  GetParam().changeThenUnplug(source, device);
  EXPECT_EQ(device.openFds, 0);
  device.nodes = {{"video0", device.busInfo}};
  device.values = defaults();
  ASSERT_TRUE(source.awaitReturn(stop));
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 200);
  // The gain was not touched by any case, so this shows that the whole set of values is brought
  // back and not just the changed one.
  EXPECT_EQ(device.values[V4L2_CID_GAIN], 77);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, V4l2KeptValuesTest,
    ::testing::Values(
        KeptValueCase{"OnTheControlsPageUnpluggedWhileItIsOpen",
                      [](V4l2Source& s, FakeDevice& d) {
                        // The stream has ended before the page opens, so the source can learn of
                        // the 200 only through its own controls object.
                        s.close();
                        auto controls = s.controls();
                        ASSERT_TRUE(controls);
                        ASSERT_TRUE(controls->setValue(V4L2_CID_BRIGHTNESS, 200));
                        d.unplug();
                        // The page is still open when the camera goes. It must notice this itself,
                        // and the value set through it must not be lost with it.
                        EXPECT_FALSE(controls->connected());
                        controls.reset();
                        EXPECT_EQ(s.open({320, 240, 25}).status, OpenStatus::Absent);
                      }},
        KeptValueCase{"ByAnotherProgramWhileStreamingUnpluggedWhileStreaming",
                      [](V4l2Source& s, FakeDevice& d) {
                        cv::Mat frame;
                        StopSignal stop;
                        d.setByAnotherProgram(V4L2_CID_BRIGHTNESS, 200);
                        // The grab between the change and the unplug is what gives the source the
                        // chance to see the other program's change.
                        ASSERT_EQ(s.grab(frame, stop).status, GrabStatus::Frame);
                        d.unplug();
                        EXPECT_EQ(s.grab(frame, stop).status, GrabStatus::Lost);
                      }},
        KeptValueCase{"OnTheControlsPageThenUnpluggedAndBackWhileTheFormatPageIsOpen",
                      [](V4l2Source& s, FakeDevice& d) {
                        s.close();
                        ASSERT_TRUE(s.controls()->setValue(V4L2_CID_BRIGHTNESS, 200));
                        // Neither grab nor open runs while the camera is away, so no Lost or
                        // Absent result tells the source of the unplug. It still has to restore
                        // the values.
                        d.unplug();
                        // The node goes and comes back before the next open.
                        const std::string node = s.location();
                        std::filesystem::remove(node);
                        std::ofstream(node) << "";
                      }},
        KeptValueCase{"ByAnotherProgramBeforeTheStopUnpluggedWhileStopped",
                      [](V4l2Source& s, FakeDevice& d) {
                        d.values[V4L2_CID_BRIGHTNESS] = 200;  // no event seen
                        // Between the silent change and the unplug only close runs, so close must
                        // read the values once more before it lets the camera go.
                        s.close();
                        d.unplug();
                        EXPECT_EQ(s.open({320, 240, 25}).status, OpenStatus::Absent);
                      }}));

// Another camera at our node is not ours: it is neither streamed nor
// written to, and ours is taken again when it is back.
TEST_F(V4l2ReplugTest, AnotherCameraAtItsNodeIsNotTakenNorWrittenTo) {
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  device.unplug();
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Lost);
  device.nodes = {{"video0", "usb-0000:00:14.0-2"}};
  device.values = defaults();
  device.sets.clear();
  // The node is there and can be opened, but its bus info belongs to another camera. The source
  // must compare it before it streams or writes anything.
  const OpenResult other = source.open({320, 240, 25});
  EXPECT_EQ(other.status, OpenStatus::Absent);
  EXPECT_EQ(other.message, "Camera not found: " + folder.file("video0") + " (unplugged?)");
  auto controls = source.controls();
  // The object is not null even without our camera. It reports that it is not connected and
  // refuses to set values, so callers have to ask connected() and not only test the pointer.
  ASSERT_TRUE(controls);
  EXPECT_FALSE(controls->connected());
  EXPECT_FALSE(controls->setValue(V4L2_CID_BRIGHTNESS, 10));
  controls.reset();
  EXPECT_TRUE(source.sizeOptions(0).empty());
  EXPECT_TRUE(device.sets.empty());
  EXPECT_EQ(device.openFds, 0);

  // Our camera joins the other one, which stays at video0. The source must pick by bus info and
  // not take the first node it finds.
  device.nodes["video3"] = device.busInfo;
  std::ofstream(folder.file("video3")) << "";
  ASSERT_TRUE(source.awaitReturn(stop));
  EXPECT_EQ(source.location(), folder.file("video3"));
  ASSERT_EQ(source.open({320, 240, 25}).message, "");
  // The refused open in between did not replace the remembered values with the other camera's
  // defaults.
  EXPECT_EQ(device.values[V4L2_CID_BRIGHTNESS], 140);
}

// A camera known from the list is waited for even when it is gone before
// it was ever opened (unplugged while the key help is shown).
TEST_F(V4l2ReplugTest, AListedCameraGoneBeforeItsFirstOpenIsAbsent) {
  // Listing has already identified the camera, and that counts as having had it. This is why a
  // first open without the node gives Absent here.
  auto listed = listV4l2Cameras(device, folder.file(""));
  ASSERT_EQ(listed.size(), 1u);
  device.unplug();
  std::filesystem::remove(folder.file("video0"));
  EXPECT_EQ(listed[0]->open({320, 240, 25}).status, OpenStatus::Absent);
}

TEST(V4l2ListTest, ListsOnlyNodesThatCaptureAndStream) {
  testing::TempFolder folder;
  // vbi0 is passed over by its name. The same device answers for both video nodes, so both are
  // listed.
  for (const char* name : {"video0", "video1", "vbi0"})
    std::ofstream(folder.file(name)) << "";
  FakeDevice device;
  auto cameras = listV4l2Cameras(device, folder.file(""));
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0]->name(), "Fake Cam");
  EXPECT_EQ(cameras[0]->location(), folder.file("video0"));
  EXPECT_EQ(cameras[0]->problem(), "");
  // A node that streams only metadata has no pictures, as with the extra node that Linux makes for
  // many USB webcams.
  device.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  EXPECT_TRUE(listV4l2Cameras(device, folder.file("")).empty());
}

// A node that cannot be opened is listed with the words the panel uses
// when opening fails the same way.
TEST(V4l2ListTest, NodeThatCannotBeOpenedIsListedWithTheReason) {
  testing::TempFolder folder;
  std::ofstream(folder.file("video0")) << "";
  const std::string node = folder.file("video0");
  // ENODEV and ENOENT share one text, since for the user both mean that the camera is gone.
  const struct {
    int error;
    std::string listed;
  } cases[] = {
      {ENODEV, "Camera not found: " + node + " (unplugged?)"},
      {ENOENT, "Camera not found: " + node + " (unplugged?)"},
      {EACCES, "No permission to open " + node + " (is your user in the video group?)"},
      {EBUSY, "Camera busy: another program is using " + node},
      {EIO, "Cannot open " + node + ": " + std::strerror(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    FakeDevice device;
    device.openErrno = c.error;
    const auto cameras = listV4l2Cameras(device, folder.file(""));
    ASSERT_EQ(cameras.size(), 1u);
    // A node that cannot be opened cannot be asked for the camera's name, so the node's file name
    // is shown instead.
    EXPECT_EQ(cameras[0]->name(), "video0");
    EXPECT_EQ(cameras[0]->problem(), c.listed);
    V4l2Source source(device, node, "video0");
    EXPECT_EQ(source.open({640, 480, 25}).message, c.listed);
  }
}

TEST_F(V4l2SourceTest, SizeRangesOfferOnlyUsableSizes) {
  // The fields are minimum, maximum and step of the width, then of the height. A range this wide
  // has millions of sizes, so the list holds common sizes, largest first, and the smallest one.
  // The maximum of 16384x8640 is left out as unusable.
  device.sizeRange = SizeOffer{16, 16384, 4, 16, 8640, 2};
  const auto options = source.sizeOptions(0);
  std::vector<FrameSize> offered;
  for (const SizeOption& o : options) offered.push_back({o.width, o.height});
  EXPECT_EQ(offered, (std::vector<FrameSize>{{4096, 2160}, {3840, 2160}, {1920, 1080},
                                             {1280, 720}, {800, 600}, {640, 480},
                                             {320, 240}, {16, 16}}));
  // A small range keeps its own largest size.
  device.sizeRange = SizeOffer{320, 1024, 16, 240, 768, 16};
  // 1024x768 is the end of this range and small enough to use, so here the maximum does lead the
  // list.
  EXPECT_EQ(source.sizeOptions(0).front().width, 1024);
}

TEST_F(V4l2SourceTest, SizeTooLargeForMemoryGivesANoticeNotAnAllocation) {
  device.sizeRange = SizeOffer{16, 16384, 4, 16, 8640, 2};
  // One such picture takes 16384 * 8640 * 3 = 424,673,280 bytes in BGR24, and a stream needs
  // several buffers.
  const std::string problem = source.open({16384, 8640, 25}).message;
  EXPECT_EQ(problem,
            "Not enough memory for 16384x8640 pictures: choose a smaller size "
            "in Video settings");
  // The size must be refused before any buffer is requested, not after the driver has tried to
  // allocate.
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(),
                       (unsigned long)VIDIOC_REQBUFS), 0);
  EXPECT_EQ(device.openFds, 0);
  // A driver that runs out all the same says so in the same words.
  device.memoryLimit = 1 << 20;
  // One BGR24 picture of 640x480 has 921,600 bytes, so three buffers are well past the limit of
  // 1,048,576. This time the refusal comes from the driver and not from the source's own check.
  EXPECT_EQ(source.open({640, 480, 25}).message,
            "Not enough memory for 640x480 pictures: choose a smaller size "
            "in Video settings");
  EXPECT_EQ(device.openFds, 0);
}

TEST_F(V4l2SourceTest, CropAndComposeLeftByAnotherProgramAreReset) {
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  // The crop covers the full 1280x720 again and the compose area matches the 640x480 format. A
  // smaller crop would cut the view, and a smaller compose area would fill only part of each
  // picture.
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_CROP].width, 1280u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_CROP].height, 720u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_COMPOSE].width, 640u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_COMPOSE].height, 480u);
  // A driver without the selection calls still streams.
  device.hasSelection = false;
  // The selection calls are optional for a driver, so open must carry on when they fail.
  ASSERT_EQ(source.open({640, 480, 25}).message, "");
  cv::Mat frame;
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
}

}  // namespace
}  // namespace quillo::camera

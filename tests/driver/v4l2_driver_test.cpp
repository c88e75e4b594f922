// The V4L2 source against the kernel's vivid driver, inside the test guest
// (boot-guest), where /dev/video0 is vivid's webcam input. Not run on the
// host: the host's cameras, if any, are not vivid.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>

#include "platform/camera/core/v4l2_source.h"

namespace quillo::camera {
namespace {

using ::testing::HasSubstr;

// Opens the capture source on an emulated camera and checks it from three sides: what the source
// reports, what the driver holds, and what the pictures show. The fixture sets the controls to
// their defaults before a test and closes the source after it. Frames are fetched on a second
// thread with a time limit, so a silent camera fails a test instead of hanging it. Errors, dropped
// frames and a disconnect are brought about through the driver's own controls. The tests share one
// device, and some reload its module, so they cannot run side by side.
const char* device() {
  const char* path = std::getenv("QUILLO_DRIVER_DEVICE");
  return path ? path : "/dev/video0";
}

// The array of five is four letters and the closing null, so a literal of another length does not
// compile. A plain pointer has no length to match, which is why the loops over names call
// v4l2_fourcc directly.
constexpr std::uint32_t fourcc(const char (&text)[5]) {
  return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

// What the driver itself holds, read on a descriptor of our own, without
// libv4l2 in between.
struct DriverState {
  // The zeros stay when the device cannot be opened or a query fails, so a comparison with a real
  // size then fails too.
  std::uint32_t width = 0, height = 0, pixelFormat = 0;
  // Seconds per frame, not frames per second: 1/25 at 25 fps.
  Fraction interval;
};

DriverState driverState() {
  DriverState state;
  // V4L2 lets a device be opened more than once, and this descriptor only asks for settings, so it
  // can be used while the source is streaming.
  const int fd = ::open(device(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return state;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (::ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
    state.width = format.fmt.pix.width;
    state.height = format.fmt.pix.height;
    state.pixelFormat = format.fmt.pix.pixelformat;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (::ioctl(fd, VIDIOC_G_PARM, &parm) == 0)
    state.interval = {parm.parm.capture.timeperframe.numerator,
                      parm.parm.capture.timeperframe.denominator};
  ::close(fd);
  return state;
}

// A control's name as v4l2-ctl spells it: "Gain, Automatic" is gain_automatic.
std::string shortName(const std::string& name) {
  std::string text;
  // In "Gain, Automatic" the comma adds an underscore and the space after it adds none, because
  // the text already ends in one. The same test keeps an underscore from coming first.
  for (const char c : name) {
    // isalnum is undefined for negative values, which a plain char can hold; hence the cast.
    if (std::isalnum(static_cast<unsigned char>(c)))
      text += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!text.empty() && text.back() != '_')
      text += '_';
  }
  while (!text.empty() && text.back() == '_') text.pop_back();
  return text;
}

std::optional<ControlInfo> findControl(CameraControls& controls,
                                       const std::string& name) {
  // The list is fetched anew at each call and the entry returned is a copy. To see a flag that has
  // changed since, call this again; an entry found earlier keeps its old flags.
  for (const ControlInfo& info : controls.list())
    if (shortName(info.name) == name) return info;
  return std::nullopt;
}

// Sets a control by its name, through the source's own controls.
bool setControl(CameraSource& source, const std::string& name, std::int64_t value) {
  auto controls = source.controls();
  if (!controls) return false;
  const auto info = findControl(*controls, name);
  // False both for a name the driver does not have and for a value that is refused.
  return info && controls->setValue(info->id, value);
}

// vivid keeps its control values while loaded; every test starts from the
// driver's defaults and the automatic pixel format.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(device(), F_OK), 0) << device() << " missing: not inside the driver guest?";
    auto controls = source.controls();
    ASSERT_TRUE(controls);
    // Only plain value types are written; other types, such as buttons, are left alone, as are
    // controls that are read-only or inactive at this moment. The results are ignored, so a
    // refused default does not fail the set-up.
    for (const ControlInfo& info : controls->list())
      if (!info.readOnly && !info.inactive &&
          (info.type == ControlType::Integer || info.type == ControlType::Boolean ||
           info.type == ControlType::Menu))
        controls->setValue(info.id, info.defaultValue);
  }
  void TearDown() override { source.close(); }

  // The next frame, or a failure after a generous hang limit.
  GrabResult grab(cv::Mat& frame, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return grabOn(source, frame, limit);
  }
  static GrabResult grabOn(CameraSource& camera, cv::Mat& frame, std::chrono::seconds limit) {
    // The thread uses this signal and the caller's frame by reference, so no path may leave before
    // the thread has finished.
    StopSignal stop;
    // Without launch::async the call could be deferred until get, and wait_for would report that
    // instead of waiting.
    auto result = std::async(std::launch::async, [&] { return camera.grab(frame, stop); });
    if (result.wait_for(limit) != std::future_status::ready) {
      // The request makes the blocked grab return, and the wait sees it done before the signal
      // goes out of scope.
      stop.request();
      result.wait();
      return {GrabStatus::Failed, "no frame within the hang limit"};
    }
    return result.get();
  }

  // gtest builds a new fixture for each test, so a pixel format chosen in one test does not carry
  // over to the next.
  V4l2Source source{libv4l2Io(), device(), "vivid"};
};

TEST_F(DriverTest, StreamsSixHundredFortyByFourEightyAtTwentyFiveFramesASecond) {
  // Comparing the message with an empty string, rather than testing for success, prints the
  // source's own reason when the open fails.
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  EXPECT_EQ(source.frameSize(), (FrameSize{640, 480}));
  EXPECT_EQ(source.frameInterval(), (Fraction{1, 25}));
  const DriverState driver = driverState();
  EXPECT_EQ(driver.width, 640u);
  EXPECT_EQ(driver.height, 480u);
  EXPECT_EQ(driver.interval, (Fraction{1, 25}));

  cv::Mat frame;
  // Taken before the clock starts, so the time the stream needs to get going is not measured.
  ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  EXPECT_EQ(frame.cols, 640);
  EXPECT_EQ(frame.rows, 480);
  EXPECT_EQ(frame.type(), CV_8UC3);
  // The driver paces the frames: 100 of them span about 4 s of its clock.
  // Wide bounds: they catch another rate, or every other frame lost, not a
  // slow emulated machine (under a sanitizer it reads about 24).
  const auto start = std::chrono::steady_clock::now();
  constexpr int frames = 100;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 100 frames in 4 s make 25. With every other frame lost it would be 12.5, below the lower
  // bound, and a camera at 30 would be above the upper one.
  const double rate = frames / seconds;
  std::printf("measured rate: %.2f frames/s over %.2f s\n", rate, seconds);
  EXPECT_GT(rate, 15.0);
  EXPECT_LT(rate, 28.0);
}

TEST_F(DriverTest, ListsTheDriversSizesAndRates) {
  // vivid's webcam: six discrete sizes, fewer rates the larger the size.
  const std::vector<double> all{1, 2, 4, 5, 10, 12.5, 15, 25, 30, 40, 50, 60};
  // The n slowest rates: first(8) ends at 25 and first(6) at 12.5.
  const auto first = [&](std::size_t n) {
    return std::vector<double>(all.begin(), all.begin() + long(n));
  };
  struct Expected {
    int width, height;
    std::vector<double> rates;
  };
  const std::vector<Expected> expected{{320, 180, first(12)}, {640, 360, first(10)},
                                       {640, 480, first(8)},  {1280, 720, first(6)},
                                       {1920, 1080, first(4)}, {3840, 2160, first(2)}};
  for (const std::uint32_t pixelFormat : {0u, fourcc("NV12")}) {
    SCOPED_TRACE(pixelFormat);
    const std::vector<SizeOption> options = source.sizeOptions(pixelFormat);
    // Fatal on a mismatch, since both lists are indexed together below.
    ASSERT_EQ(options.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(options[i].width, expected[i].width) << i;
      EXPECT_EQ(options[i].height, expected[i].height) << i;
      EXPECT_EQ(options[i].rates, expected[i].rates) << i;
    }
  }
}

TEST_F(DriverTest, OffersTheDriversFormatsThatWeConvert) {
  std::vector<std::uint32_t> offered;
  for (const PixelFormatOption& option : source.pixelFormats())
    offered.push_back(option.fourcc);
  // Each wanted format must be among those offered; further ones do not fail the test.
  for (const char* wanted : {"YUYV", "UYVY", "NV12", "GREY", "RGB3", "BGR3"})
    EXPECT_THAT(offered, ::testing::Contains(v4l2_fourcc(wanted[0], wanted[1], wanted[2], wanted[3])))
        << wanted;
}

TEST_F(DriverTest, ChoosesTheNearestSizeAndRateOfTheDriversTables) {
  struct Case {
    VideoFormat requested;
    FrameSize size;
    Fraction interval;
  };
  // Size is settled first, then the rate among those that size has. 1000x600 is nearer to 1280x720
  // than to 640x480, though 29 fps is then out of reach. 45 fps lies midway between 40 and 50, and
  // the slower is expected. 4000x2200 goes to the largest size, whose fastest rate is 2 fps, hence
  // 1/2.
  const Case cases[] = {
      {{640, 480, 25.0}, {640, 480}, {1, 25}},
      {{650, 470, 24.0}, {640, 480}, {1, 25}},
      {{320, 180, 60.0}, {320, 180}, {1, 60}},
      {{320, 180, 45.0}, {320, 180}, {1, 40}},
      {{1000, 600, 29.0}, {1280, 720}, {2, 25}},   // 12.5 fps is its fastest
      {{4000, 2200, 30.0}, {3840, 2160}, {1, 2}},
      {{100, 100, 1.0}, {320, 180}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested.width) + "x" + std::to_string(c.requested.height) +
                 "@" + std::to_string(c.requested.fps));
    ASSERT_EQ(source.open(c.requested).message, "");
    EXPECT_EQ(source.frameSize(), c.size);
    EXPECT_EQ(source.frameInterval(), c.interval);
    // The driver is asked as well, so a source that reports the right format without having set it
    // fails.
    const DriverState driver = driverState();
    EXPECT_EQ(int(driver.width), c.size.width);
    EXPECT_EQ(int(driver.height), c.size.height);
    EXPECT_EQ(driver.interval, c.interval);
    source.close();
  }
}

// The median colour of each of the eight colour bars, from the rows below
// vivid's text lines.
std::vector<cv::Vec3b> barColours(const cv::Mat& frame) {
  std::vector<cv::Vec3b> bars;
  // At 640x480 a bar is 80 wide, and the area taken from bar 1 covers columns 100 to 139 and rows
  // 240 to 359.
  const int width = frame.cols / 8;
  for (int bar = 0; bar < 8; ++bar) {
    // Inside the bar: chroma subsampling blurs its edges.
    const cv::Rect inner(bar * width + width / 4, frame.rows / 2, width / 2, frame.rows / 4);
    const cv::Mat area = frame(inner);
    // A copy, because nth_element reorders what it works on and area still shares the frame's
    // pixels.
    std::vector<cv::Vec3b> pixels(area.begin<cv::Vec3b>(), area.end<cv::Vec3b>());
    // Orders whole pixels by the sum of their channels, so the result is a colour that occurs in
    // the picture and a few stray pixels do not shift it. Only the middle place is needed, so
    // there is no full sort.
    std::nth_element(pixels.begin(), pixels.begin() + long(pixels.size() / 2), pixels.end(),
                     [](const cv::Vec3b& a, const cv::Vec3b& b) {
                       return a[0] + a[1] + a[2] < b[0] + b[1] + b[2];
                     });
    bars.push_back(pixels[pixels.size() / 2]);
  }
  return bars;
}

TEST_F(DriverTest, EveryFormatWeConvertMatchesTheColourBars) {
  // vivid's 75 % colour bars in sRGB, BGR order: white, yellow, cyan, green,
  // magenta, red, blue, black.
  const std::vector<cv::Vec3b> bars{{191, 191, 191}, {0, 191, 191}, {191, 191, 0},
                                    {0, 191, 0},     {191, 0, 191}, {0, 0, 191},
                                    {191, 0, 0},     {0, 0, 0}};
  for (const char* name : {"YUYV", "UYVY", "NV12", "GREY", "RGB3", "BGR3"}) {
    SCOPED_TRACE(name);
    const std::uint32_t fourcc = v4l2_fourcc(name[0], name[1], name[2], name[3]);
    // Chosen before the open, which is when the format is put to the driver.
    source.setPixelFormat(fourcc);
    ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
    // Shows that the driver really delivers this format; otherwise the colours below could be
    // right without its conversion having run.
    EXPECT_EQ(driverState().pixelFormat, fourcc);
    cv::Mat frame;
    ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
    ASSERT_EQ(frame.size(), cv::Size(640, 480));
    const std::vector<cv::Vec3b> seen = barColours(frame);
    for (int bar = 0; bar < 8; ++bar) {
      cv::Vec3b want = bars[bar];
      if (std::string(name) == "GREY") {
        // A grey camera gives the bars' luma; vivid weighs it as Rec. 709 does.
        const int luma = int(std::lround(0.2126 * want[2] + 0.7152 * want[1] + 0.0722 * want[0]));
        // The channels are in BGR order: for the red bar only want[2] is set, and 0.2126 * 191 =
        // 40.6 gives 41 in all three channels.
        want = cv::Vec3b(luma, luma, luma);
      }
      // The tolerance of 3 leaves room for rounding in the conversions.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen[bar][c], want[c], 3) << "bar " << bar << " channel " << c;
    }
    source.close();
  }
}

TEST_F(DriverTest, InjectedErrorsGiveClearMessagesAndTheNextOpenWorks) {
  struct Case {
    const char* control;
    const char* message;
  };
  const Case cases[] = {
      {"inject_vidioc_reqbufs_error", "capture buffers"},
      {"inject_vidioc_qbuf_error", "queue a capture buffer"},
      {"inject_vidioc_streamon_error", "does not start streaming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(setControl(source, c.control, 1));
    EXPECT_THAT(source.open({640, 480, 25.0}).message, HasSubstr(c.message));
    // Nothing is reset in between: the injected error spoils one open, and the failed open must
    // leave nothing behind that blocks this one.
    ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
    cv::Mat frame;
    EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
    source.close();
  }
}

TEST_F(DriverTest, ABufferWithTheErrorFlagDoesNotEndTheStream) {
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  cv::Mat frame;
  ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  for (int i = 0; i < 3; ++i) {
    // Set while the stream runs. Both grabs after it must give a frame, so a flagged buffer may
    // not surface as an error either.
    ASSERT_TRUE(setControl(source, "inject_v4l2_buf_flag_error", 1));
    EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
    EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
  }
}

TEST_F(DriverTest, ASecondStreamFindsTheCameraBusy) {
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  V4l2Source other(libv4l2Io(), device(), "vivid");
  // An open source already holds the camera; no frame has been grabbed from it yet.
  EXPECT_EQ(other.open({640, 480, 25.0}).message,
            std::string("Camera busy: another program is using ") + device());
  source.close();
  // The object that was refused is used again, so a busy camera must not leave it unusable.
  EXPECT_EQ(other.open({640, 480, 25.0}).message, "");
}

TEST_F(DriverTest, NoFramesWhileTheDriverDropsThemAndFramesWhenItStops) {
  ASSERT_EQ(source.open({320, 180, 25.0}).message, "");
  ASSERT_TRUE(setControl(source, "percentage_of_dropped_buffers", 100));
  cv::Mat frame;
  // Frames already in flight may still come; after that none.
  for (int i = 0; i < 4; ++i) grab(frame, std::chrono::seconds(1));
  // This text comes from grabOn when its limit runs out, so the stream was silent and did not fail
  // with an error of its own.
  EXPECT_EQ(grab(frame, std::chrono::seconds(2)).message, "no frame within the hang limit");
  // The stream stays open throughout; frames must resume without a second open.
  ASSERT_TRUE(setControl(source, "percentage_of_dropped_buffers", 0));
  EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
}

TEST_F(DriverTest, ControlsReachTheDriverAndTheVideoShowsThem) {
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  // A few frames: a change shows in the frames queued after it.
  const auto settled = [&] {
    cv::Mat frame;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
    return barColours(frame);
  };
  const std::vector<cv::Vec3b> before = settled();
  auto controls = source.controls();
  ASSERT_TRUE(controls);

  const auto brightness = findControl(*controls, "brightness");
  ASSERT_TRUE(brightness);
  ASSERT_TRUE(controls->setValue(brightness->id, 200));
  EXPECT_EQ(controls->value(brightness->id), 200);
  // The last bar is black. Channel 1 is green, and a rise of more than 30 is well beyond the noise
  // of a conversion.
  EXPECT_GT(settled().back()[1], before.back()[1] + 30) << "the black bar brightens";

  const auto automatic = findControl(*controls, "gain_automatic");
  ASSERT_TRUE(automatic);
  EXPECT_TRUE(automatic->updatesOthers);
  ASSERT_TRUE(findControl(*controls, "gain"));
  // Gain is inactive while the automatic is on. Each findControl call reads the list again, which
  // is how the change of this flag shows two lines on.
  EXPECT_TRUE(findControl(*controls, "gain")->inactive);
  ASSERT_TRUE(controls->setValue(automatic->id, 0));
  EXPECT_FALSE(findControl(*controls, "gain")->inactive);

  // Flipped, the white bar is at the right-hand end and black at the left.
  const auto flip = findControl(*controls, "horizontal_flip");
  ASSERT_TRUE(flip);
  ASSERT_TRUE(controls->setValue(flip->id, 1));
  const std::vector<cv::Vec3b> flipped = settled();
  // Brightness is still 200, so the black end is no longer near 0; the test therefore asks for a
  // distance between the two ends, not for exact colours.
  EXPECT_LT(flipped.front()[1] + 100, flipped.back()[1]);
  // Confirms the starting point: white on the left before the flip. Without it the flip check
  // could pass on a picture that was already mirrored.
  EXPECT_GT(before.front()[1], before.back()[1] + 100);
}

TEST_F(DriverTest, AnUnplugEndsTheStreamAndAReplugOpensAgain) {
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  cv::Mat frame;
  ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  ASSERT_TRUE(setControl(source, "disconnect", 1));
  const GrabResult result = grab(frame);
  // Lost stands for a camera that has gone, as against Broken, which the streaming failure below
  // must give.
  EXPECT_EQ(result.status, GrabStatus::Lost);
  EXPECT_THAT(result.message, HasSubstr("disconnected"));
  source.close();
  // Every descriptor is closed, so the driver can go and come back.
  ASSERT_EQ(std::system("modprobe -r vivid && modprobe vivid n_devs=1 node_types=0x1 "
                        "num_inputs=1 input_types=0x0 && udevadm settle 2>/dev/null; "
                        "for i in $(seq 50); do [ -e /dev/video0 ] && exit 0; sleep 0.1; done; exit 1"),
            0);
  // The same source object is opened again after its device went away and came back.
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
}

TEST_F(DriverTest, AStreamingFailureIsNotAnUnplugAndTheNextOpenWorks) {
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  cv::Mat frame;
  ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  ASSERT_TRUE(setControl(source, "inject_fatal_streaming_error", 1));
  // The loop runs only while the status is Frame, and so relies on a fresh GrabResult starting
  // with that status. It gives up after eight grabs, and the check below then fails.
  GrabResult result;
  // Frames already done may still come first.
  for (int i = 0; i < 8 && result.status == GrabStatus::Frame; ++i) result = grab(frame);
  EXPECT_EQ(result.status, GrabStatus::Broken);
  EXPECT_THAT(result.message, ::testing::Not(HasSubstr("disconnected")));
  source.close();
  ASSERT_EQ(source.open({640, 480, 25.0}).message, "");
  EXPECT_EQ(grab(frame).status, GrabStatus::Frame);
}

// Loads vivid again with one input of the given kind (0 webcam, 2 S-Video).
bool loadVivid(int inputType) {
  // The node may appear after modprobe returns, so the command looks for it up to 100 times at
  // 0.05 s, about 5 s in all. A module in use cannot be removed, so the source must be closed
  // before this is called.
  const std::string command =
      "modprobe -r vivid && modprobe vivid n_devs=1 node_types=0x1 num_inputs=1 input_types=" +
      std::to_string(inputType) +
      " && for i in $(seq 100); do [ -e /dev/video0 ] && exit 0; sleep 0.05; done; exit 1";
  return std::system(command.c_str()) == 0;
}

// vivid's S-Video input offers every size from 16x16 to 16384x8640.
TEST_F(DriverTest, ASizeRangeOffersOnlyUsableSizes) {
  ASSERT_TRUE(loadVivid(2));
  struct Webcam {
    // The destructor runs on every way out, a failed ASSERT included, so the tests that follow
    // find the webcam input again.
    ~Webcam() { EXPECT_TRUE(loadVivid(0)); }
  } webcamAfterwards;
  const std::vector<SizeOption> options = source.sizeOptions(0);
  ASSERT_FALSE(options.empty());
  SizeOption largest;
  bool vga = false;
  for (const SizeOption& option : options) {
    EXPECT_LE(option.width, 4096) << option.height;
    EXPECT_LE(option.height, 2160) << option.width;
    // Within the bounds checked above, the product is at most 4096 * 2160 = 8847360, which fits an
    // int.
    if (option.width * option.height > largest.width * largest.height) largest = option;
    vga = vga || (option.width == 640 && option.height == 480);
  }
  EXPECT_TRUE(vga);
  // The largest size offered is opened and streamed, so the upper end of the list is tried and not
  // just read.
  ASSERT_EQ(source.open({largest.width, largest.height, 25.0}).message, "");
  cv::Mat frame;
  ASSERT_EQ(grab(frame).status, GrabStatus::Frame);
  EXPECT_EQ(frame.size(), cv::Size(largest.width, largest.height));
  // Needed here although TearDown closes too: webcamAfterwards is destroyed before TearDown runs,
  // and its reload fails while the device is open.
  source.close();
}

}  // namespace
}  // namespace quillo::camera

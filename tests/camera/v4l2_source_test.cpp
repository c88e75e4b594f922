#include "platform/camera/core/v4l2_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "platform/camera/core/v4l2_devices.h"
#include "test_media.h"

namespace quillo::camera {
namespace {

constexpr int devicePadding = 16;  // bytes past each row, as some drivers do

// A scripted V4L2 device: offers a table of sizes and rates, streams
// numbered frames, and answers errors where a test asks for them.
class FakeDevice final : public V4l2Io {
 public:
  std::vector<FrameSize> sizes{{1280, 720}, {640, 480}, {320, 240}};
  // When set, the only size offer, as a stepwise range.
  std::optional<SizeOffer> sizeRange;
  // A driver gives no buffers beyond this, as memory runs out.
  std::size_t memoryLimit = 64 << 20;
  bool hasSelection = true;
  // Crop and compose as another program left them, by target.
  std::map<std::uint32_t, v4l2_rect> selection{
      {V4L2_SEL_TGT_CROP, {0, 0, 100, 100}},
      {V4L2_SEL_TGT_CROP_DEFAULT, {0, 0, 1280, 720}},
      {V4L2_SEL_TGT_COMPOSE, {0, 0, 100, 100}}};
  std::vector<Fraction> intervals{{1, 30}, {1, 25}, {1, 15}};
  std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  short pollEvents = POLLIN;
  // What the camera itself delivers; libv4l2 adds BGR24 as emulated.
  std::vector<std::uint32_t> nativeFormats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  bool openedUnconverted = false;
  std::uint32_t formatRequested = 0;
  int openErrno = 0;
  int setFormatErrno = 0;
  std::deque<int> dequeueErrors;  // errno per dequeue; 0 gives a frame
  std::vector<v4l2_queryctrl> controls;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> menus;
  std::map<std::uint32_t, std::int32_t> values;

  FrameSize formatSet;
  Fraction intervalSet;
  std::vector<unsigned long> calls;
  int openFds = 0;
  int mapped = 0;

  int open(const char*, int) override {
    if (openErrno) return fail(openErrno);
    ++openFds;
    openedUnconverted = false;
    return 42;
  }
  int openUnconverted(const char* path, int flags) override {
    const int fd = open(path, flags);
    openedUnconverted = fd >= 0;
    return fd;
  }
  int close(int) override {
    --openFds;
    return 0;
  }
  void* mmap(std::size_t length, int, std::int64_t offset) override {
    const std::size_t index = std::size_t(offset) / 0x100000;
    if (index >= buffers_.size() || length > buffers_[index].size()) return MAP_FAILED;
    ++mapped;
    return buffers_[index].data();
  }
  int munmap(void*, std::size_t) override {
    --mapped;
    return 0;
  }
  int poll(pollfd* fds, nfds_t, int) override {
    fds[0].revents = pollEvents;
    return 1;
  }

  int ioctl(int, unsigned long request, void* arg) override {
    calls.push_back(request);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::strcpy(reinterpret_cast<char*>(c->card), "Fake Cam");
        c->capabilities = caps;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (!offered(s->pixel_format)) return fail(EINVAL);
        if (sizeRange) {
          if (s->index > 0) return fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {std::uint32_t(sizeRange->minWidth), std::uint32_t(sizeRange->maxWidth),
                         std::uint32_t(sizeRange->stepWidth), std::uint32_t(sizeRange->minHeight),
                         std::uint32_t(sizeRange->maxHeight), std::uint32_t(sizeRange->stepHeight)};
          return 0;
        }
        if (s->index >= sizes.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {std::uint32_t(sizes[s->index].width),
                       std::uint32_t(sizes[s->index].height)};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        if (i->index >= intervals.size()) return fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = {intervals[i->index].numerator, intervals[i->index].denominator};
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        const std::size_t count = nativeFormats.size() + (openedUnconverted ? 0 : 1);
        if (d->index >= count) return fail(EINVAL);
        const bool emulated = d->index == nativeFormats.size();
        d->pixelformat = emulated ? V4L2_PIX_FMT_BGR24 : nativeFormats[d->index];
        d->flags = emulated ? V4L2_FMT_FLAG_EMULATED : 0;
        std::strcpy(reinterpret_cast<char*>(d->description), "Some format");
        return 0;
      }
      case VIDIOC_S_FMT: {
        if (setFormatErrno) return fail(setFormatErrno);
        auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
        formatSet = {int(pix.width), int(pix.height)};
        formatRequested = pix.pixelformat;
        if (!offered(pix.pixelformat)) pix.pixelformat = nativeFormats.at(0);
        pix.bytesperline =
            pix.width * (pix.pixelformat == V4L2_PIX_FMT_YUYV ? 2 : 3) + devicePadding;
        pix.sizeimage = pix.bytesperline * pix.height;
        sizeImage_ = pix.sizeimage;
        // The compose target follows the format, as drivers keep it inside.
        selection[V4L2_SEL_TGT_COMPOSE_DEFAULT] = {0, 0, pix.width, pix.height};
        return 0;
      }
      case VIDIOC_G_SELECTION:
      case VIDIOC_S_SELECTION: {
        auto* sel = static_cast<v4l2_selection*>(arg);
        if (!hasSelection) return fail(ENOTTY);
        if (sel->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        if (request == VIDIOC_S_SELECTION) {
          if (sel->target != V4L2_SEL_TGT_CROP && sel->target != V4L2_SEL_TGT_COMPOSE)
            return fail(EINVAL);
          selection[sel->target] = sel->r;
          return 0;
        }
        const auto found = selection.find(sel->target);
        if (found == selection.end()) return fail(EINVAL);
        sel->r = found->second;
        return 0;
      }
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.capability =
            V4L2_CAP_TIMEPERFRAME;
        return 0;
      case VIDIOC_S_PARM: {
        const auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        intervalSet = {t.numerator, t.denominator};
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->count > 0 && mapped > 0) return fail(EBUSY);
        if (std::size_t(r->count) * sizeImage_ > memoryLimit) return fail(ENOMEM);
        r->count = std::min(r->count, 3u);
        buffers_.assign(r->count, std::vector<unsigned char>(sizeImage_));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = sizeImage_;
        b->m.offset = b->index * 0x100000;
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        const int error = dequeueErrors.empty() ? 0 : dequeueErrors.front();
        if (!dequeueErrors.empty()) dequeueErrors.pop_front();
        if (error) return fail(error);
        if (queued_.empty()) return fail(EAGAIN);
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued_.front();
        queued_.pop_front();
        std::memset(buffers_[b->index].data(), ++frameNumber_, sizeImage_);
        b->bytesused = sizeImage_;
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        const std::uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        for (const v4l2_queryctrl& c : controls)
          if (c.id > after) {
            *q = c;
            return 0;
          }
        return fail(EINVAL);
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        const std::uint32_t id = m->id, index = m->index;
        const auto found = menus.find({id, index});
        if (found == menus.end()) return fail(EINVAL);
        std::strcpy(reinterpret_cast<char*>(m->name), found->second.c_str());
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        c->value = values[c->id];
        return 0;
      }
      case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        values[c->id] = c->value;
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

  std::size_t queuedBuffers() const { return queued_.size(); }

 private:
  bool offered(std::uint32_t fourcc) const {
    if (fourcc == V4L2_PIX_FMT_BGR24) return !openedUnconverted;
    return std::find(nativeFormats.begin(), nativeFormats.end(), fourcc) !=
           nativeFormats.end();
  }
  static int fail(int error) {
    errno = error;
    return -1;
  }
  std::vector<std::vector<unsigned char>> buffers_;
  std::deque<std::uint32_t> queued_;
  std::uint32_t sizeImage_ = 0;
  unsigned char frameNumber_ = 0;
};

class V4l2SourceTest : public ::testing::Test {
 protected:
  FakeDevice device;
  V4l2Source source{device, "/dev/video0", "Fake Cam"};
  StopSignal stop;
};

struct FormatCase {
  const char* name;
  VideoFormat requested;
  FrameSize size;
  Fraction interval;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class V4l2FormatTest : public V4l2SourceTest,
                       public ::testing::WithParamInterface<FormatCase> {};

TEST_P(V4l2FormatTest, SetsTheChosenFormatAndRate) {
  ASSERT_EQ(source.open(GetParam().requested), "");
  EXPECT_EQ(device.formatSet, GetParam().size);
  EXPECT_EQ(source.frameSize(), GetParam().size);
  EXPECT_EQ(device.intervalSet, GetParam().interval);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, V4l2FormatTest,
    ::testing::Values(FormatCase{"exact", {640, 480, 25}, {640, 480}, {1, 25}},
                      FormatCase{"nearestSize", {800, 600, 25}, {640, 480}, {1, 25}},
                      FormatCase{"nearestRate", {320, 240, 17}, {320, 240}, {1, 15}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(V4l2SourceTest, StreamsFramesWithoutTheRowPadding) {
  ASSERT_EQ(source.open({320, 240, 25}), "");
  cv::Mat frame;
  for (int expected = 1; expected <= 5; ++expected) {
    ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
    ASSERT_EQ(frame.size(), cv::Size(320, 240));
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(frame.isContinuous());
    EXPECT_EQ(frame.at<cv::Vec3b>(239, 319), cv::Vec3b::all(uchar(expected)));
  }
  // Every buffer goes back to the driver.
  EXPECT_EQ(device.queuedBuffers(), 3u);
}

TEST_F(V4l2SourceTest, SkipsBadFramesAndEndsWhenTheCameraIsGone) {
  ASSERT_EQ(source.open({640, 480, 25}), "");
  device.dequeueErrors = {EIO, EAGAIN, 0, ENODEV};
  cv::Mat frame;
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  const GrabResult gone = source.grab(frame, stop);
  EXPECT_EQ(gone.status, GrabStatus::Failed);
  EXPECT_EQ(gone.message, "Camera disconnected");
  source.close();
  EXPECT_EQ(device.openFds, 0);
}

TEST_F(V4l2SourceTest, DeviceThatOnlyReportsErrorsEndsCapture) {
  ASSERT_EQ(source.open({640, 480, 25}), "");
  device.pollEvents = POLLERR;
  device.dequeueErrors.assign(10000, EAGAIN);
  cv::Mat frame;
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Failed);
}

TEST_F(V4l2SourceTest, CloseReleasesTheBuffersSoTheFormatCanChange) {
  ASSERT_EQ(source.open({640, 480, 25}), "");
  source.close();
  EXPECT_EQ(device.mapped, 0);
  EXPECT_EQ(device.openFds, 0);
  // The driver answers EBUSY to a new buffer request while any is mapped.
  ASSERT_EQ(source.open({320, 240, 25}), "");
  EXPECT_EQ(device.formatSet, (FrameSize{320, 240}));
  const auto off = std::find(device.calls.begin(), device.calls.end(),
                             (unsigned long)VIDIOC_STREAMOFF);
  ASSERT_NE(off, device.calls.end());
  EXPECT_EQ(*std::next(off), (unsigned long)VIDIOC_REQBUFS);
}

TEST_F(V4l2SourceTest, BusyOrMissingCameraGivesAMessage) {
  device.setFormatErrno = EBUSY;
  EXPECT_NE(source.open({640, 480, 25}).find("Camera busy"), std::string::npos);
  EXPECT_EQ(device.openFds, 0);
  device.setFormatErrno = 0;
  device.openErrno = ENOENT;
  EXPECT_NE(source.open({640, 480, 25}).find("Camera not found"), std::string::npos);
  cv::Mat frame;
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Failed);
}

TEST_F(V4l2SourceTest, ChosenPixelFormatIsStreamedAndConvertedByUs) {
  const auto formats = source.pixelFormats();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(formats[1].fourcc, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(formats[1].name.rfind("MJPG", 0), 0u) << formats[1].name;

  source.setPixelFormat(V4L2_PIX_FMT_YUYV);
  ASSERT_EQ(source.open({320, 240, 25}), "");
  EXPECT_TRUE(device.openedUnconverted);
  EXPECT_EQ(device.formatRequested, V4L2_PIX_FMT_YUYV);
  cv::Mat frame;
  ASSERT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
  ASSERT_EQ(frame.type(), CV_8UC3);
  ASSERT_EQ(frame.size(), cv::Size(320, 240));
  // Every byte of the first frame is 1: Y = 1, U = V = 1.
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(1, 2, CV_8UC2, cv::Scalar::all(1)), bgr, cv::COLOR_YUV2BGR_YUYV);
  EXPECT_EQ(frame.at<cv::Vec3b>(239, 319), bgr.at<cv::Vec3b>(0, 1));

  // Back to automatic: libv4l2 converts to BGR24 again.
  source.setPixelFormat(0);
  ASSERT_EQ(source.open({320, 240, 25}), "");
  EXPECT_FALSE(device.openedUnconverted);
  EXPECT_EQ(device.formatRequested, V4L2_PIX_FMT_BGR24);
}

TEST_F(V4l2SourceTest, OneNativeFormatGivesNoChoice) {
  device.nativeFormats = {V4L2_PIX_FMT_YUYV, v4l2_fourcc('H', '2', '6', '4')};
  EXPECT_TRUE(source.pixelFormats().empty());
}

TEST_F(V4l2SourceTest, OffersItsSizesWithTheirRates) {
  device.intervals = {{1, 30}, {1, 15}};
  const auto options = source.sizeOptions(0);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[1].width, 640);
  EXPECT_EQ(options[1].rates, (std::vector<double>{15, 30}));
  EXPECT_EQ(device.openFds, 0);
}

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
  EXPECT_EQ(list[1].menu[1].value, 3);
  EXPECT_EQ(list[1].menu[1].name, "Aperture Priority Mode");
  EXPECT_TRUE(list[1].updatesOthers);
  EXPECT_TRUE(list[2].inactive);
  EXPECT_TRUE(controls->setValue(V4L2_CID_BRIGHTNESS, 140));
  EXPECT_EQ(controls->value(V4L2_CID_BRIGHTNESS), 140);
  controls.reset();
  EXPECT_EQ(device.openFds, 0);
}

TEST(V4l2ListTest, ListsOnlyNodesThatCaptureAndStream) {
  testing::TempFolder folder;
  for (const char* name : {"video0", "video1", "vbi0"})
    std::ofstream(folder.file(name)) << "";
  FakeDevice device;
  auto cameras = listV4l2Cameras(device, folder.file(""));
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0]->name(), "Fake Cam");
  EXPECT_EQ(cameras[0]->location(), folder.file("video0"));
  EXPECT_EQ(cameras[0]->problem(), "");
  device.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  EXPECT_TRUE(listV4l2Cameras(device, folder.file("")).empty());
}

// A node that cannot be opened is listed with the words the panel uses
// when opening fails the same way.
TEST(V4l2ListTest, NodeThatCannotBeOpenedIsListedWithTheReason) {
  testing::TempFolder folder;
  std::ofstream(folder.file("video0")) << "";
  const std::string node = folder.file("video0");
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
    EXPECT_EQ(cameras[0]->name(), "video0");
    EXPECT_EQ(cameras[0]->problem(), c.listed);
    V4l2Source source(device, node, "video0");
    EXPECT_EQ(source.open({640, 480, 25}), c.listed);
  }
}

TEST_F(V4l2SourceTest, SizeRangesOfferOnlyUsableSizes) {
  device.sizeRange = SizeOffer{16, 16384, 4, 16, 8640, 2};
  const auto options = source.sizeOptions(0);
  std::vector<FrameSize> offered;
  for (const SizeOption& o : options) offered.push_back({o.width, o.height});
  EXPECT_EQ(offered, (std::vector<FrameSize>{{4096, 2160}, {3840, 2160}, {1920, 1080},
                                             {1280, 720}, {800, 600}, {640, 480},
                                             {320, 240}, {16, 16}}));
  // A small range keeps its own largest size.
  device.sizeRange = SizeOffer{320, 1024, 16, 240, 768, 16};
  EXPECT_EQ(source.sizeOptions(0).front().width, 1024);
}

TEST_F(V4l2SourceTest, SizeTooLargeForMemoryGivesANoticeNotAnAllocation) {
  device.sizeRange = SizeOffer{16, 16384, 4, 16, 8640, 2};
  const std::string problem = source.open({16384, 8640, 25});
  EXPECT_EQ(problem,
            "Not enough memory for 16384x8640 pictures: choose a smaller size "
            "in Video settings");
  EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(),
                       (unsigned long)VIDIOC_REQBUFS), 0);
  EXPECT_EQ(device.openFds, 0);
  // A driver that runs out all the same says so in the same words.
  device.memoryLimit = 1 << 20;
  EXPECT_EQ(source.open({640, 480, 25}),
            "Not enough memory for 640x480 pictures: choose a smaller size "
            "in Video settings");
  EXPECT_EQ(device.openFds, 0);
}

TEST_F(V4l2SourceTest, CropAndComposeLeftByAnotherProgramAreReset) {
  ASSERT_EQ(source.open({640, 480, 25}), "");
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_CROP].width, 1280u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_CROP].height, 720u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_COMPOSE].width, 640u);
  EXPECT_EQ(device.selection[V4L2_SEL_TGT_COMPOSE].height, 480u);
  // A driver without the selection calls still streams.
  device.hasSelection = false;
  ASSERT_EQ(source.open({640, 480, 25}), "");
  cv::Mat frame;
  EXPECT_EQ(source.grab(frame, stop).status, GrabStatus::Frame);
}

}  // namespace
}  // namespace quillo::camera

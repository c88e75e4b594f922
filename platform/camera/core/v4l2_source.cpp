#include "platform/camera/core/v4l2_source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include <opencv2/core.hpp>

#include "platform/camera/core/v4l2_pixel_conversion.h"

namespace quillo::camera {
namespace {

constexpr int bufferCount = 4;
// Without an eventfd the stop flag is looked at this often.
constexpr int pollSliceMs = 50;
constexpr int pollWatchMs = 2000;
constexpr int maxErrorsInARow = 100;

template <typename T>
T zeroed() {
  T value;
  std::memset(&value, 0, sizeof value);
  return value;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::uint32_t orBgr(std::uint32_t fourcc) {
  return fourcc == 0 ? V4L2_PIX_FMT_BGR24 : fourcc;
}

std::vector<SizeOffer> sizeOffers(V4l2Io& io, int fd, std::uint32_t fourcc) {
  std::vector<SizeOffer> offers;
  auto size = zeroed<v4l2_frmsizeenum>();
  size.pixel_format = fourcc;
  for (size.index = 0; io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0;
       ++size.index) {
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      offers.push_back(SizeOffer::discrete(int(size.discrete.width),
                                           int(size.discrete.height)));
    } else {
      const auto& s = size.stepwise;
      offers.push_back({int(s.min_width), int(s.max_width),
                        int(std::max(1u, s.step_width)), int(s.min_height),
                        int(s.max_height), int(std::max(1u, s.step_height))});
      break;
    }
  }
  return offers;
}

std::vector<IntervalOffer> intervalOffers(V4l2Io& io, int fd,
                                          std::uint32_t fourcc, int width,
                                          int height) {
  std::vector<IntervalOffer> offers;
  auto interval = zeroed<v4l2_frmivalenum>();
  interval.pixel_format = fourcc;
  interval.width = std::uint32_t(width);
  interval.height = std::uint32_t(height);
  for (interval.index = 0;
       io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
       ++interval.index) {
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      offers.push_back(IntervalOffer::discrete(
          {interval.discrete.numerator, interval.discrete.denominator}));
    } else {
      const auto& s = interval.stepwise;
      offers.push_back({{s.min.numerator, s.min.denominator},
                        {s.max.numerator, s.max.denominator},
                        {s.step.numerator, s.step.denominator}});
      break;
    }
  }
  return offers;
}

std::string errorText(int error) { return std::strerror(error); }

std::string fourccText(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((fourcc >> (8 * i)) & 0xff);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

class V4l2Controls final : public CameraControls {
 public:
  V4l2Controls(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
  ~V4l2Controls() override { io_.close(fd_); }

  std::vector<ControlInfo> list() override {
    std::vector<ControlInfo> controls;
    auto query = zeroed<v4l2_queryctrl>();
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (io_.ioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0) {
      addControl(query, controls);
      query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
  }

  std::optional<std::int64_t> value(std::uint32_t id) override {
    auto control = zeroed<v4l2_control>();
    control.id = id;
    if (io_.ioctl(fd_, VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
    return control.value;
  }

  bool setValue(std::uint32_t id, std::int64_t value) override {
    auto control = zeroed<v4l2_control>();
    control.id = id;
    control.value = std::int32_t(value);
    return io_.ioctl(fd_, VIDIOC_S_CTRL, &control) == 0;
  }

 private:
  void addControl(const v4l2_queryctrl& query,
                  std::vector<ControlInfo>& controls) {
    if (query.flags & V4L2_CTRL_FLAG_DISABLED) return;
    ControlInfo info;
    switch (query.type) {
      case V4L2_CTRL_TYPE_INTEGER: info.type = ControlType::Integer; break;
      case V4L2_CTRL_TYPE_BOOLEAN: info.type = ControlType::Boolean; break;
      case V4L2_CTRL_TYPE_MENU: info.type = ControlType::Menu; break;
      case V4L2_CTRL_TYPE_INTEGER_MENU:
        info.type = ControlType::IntegerMenu;
        break;
      case V4L2_CTRL_TYPE_BUTTON: info.type = ControlType::Button; break;
      case V4L2_CTRL_TYPE_CTRL_CLASS: info.type = ControlType::Heading; break;
      default: return;  // 64-bit, string and compound controls: not shown
    }
    info.id = query.id;
    info.name.assign(reinterpret_cast<const char*>(query.name),
                     strnlen(reinterpret_cast<const char*>(query.name),
                             sizeof query.name));
    info.minimum = query.minimum;
    info.maximum = query.maximum;
    info.step = std::max(1, query.step);
    info.defaultValue = query.default_value;
    info.inactive = query.flags & V4L2_CTRL_FLAG_INACTIVE;
    info.readOnly =
        query.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED);
    info.updatesOthers = query.flags & V4L2_CTRL_FLAG_UPDATE;
    if (info.type == ControlType::Menu ||
        info.type == ControlType::IntegerMenu) {
      // Menus may have gaps; the driver says which entries exist.
      for (std::int64_t i = query.minimum; i <= query.maximum; ++i) {
        auto item = zeroed<v4l2_querymenu>();
        item.id = query.id;
        item.index = std::uint32_t(i);
        if (io_.ioctl(fd_, VIDIOC_QUERYMENU, &item) != 0) continue;
        std::string name =
            info.type == ControlType::Menu
                ? std::string(reinterpret_cast<const char*>(item.name),
                              strnlen(reinterpret_cast<const char*>(item.name),
                                      sizeof item.name))
                : std::to_string(item.value);
        info.menu.push_back({i, std::move(name)});
      }
    }
    controls.push_back(std::move(info));
  }

  V4l2Io& io_;
  int fd_;
};

}  // namespace

V4l2Source::V4l2Source(V4l2Io& io, std::string path, std::string name,
                       std::string problem)
    : io_(io),
      path_(std::move(path)),
      name_(std::move(name)),
      problem_(std::move(problem)) {}

V4l2Source::~V4l2Source() { close(); }

std::string V4l2Source::openFailure(const std::string& what, int error) {
  close();
  switch (error) {
    case EBUSY:
      return "Camera busy: another program is using " + path_;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "Camera not found: " + path_ + " (unplugged?)";
    case EACCES:
    case EPERM:
      return "No permission to open " + path_ +
             " (is your user in the video group?)";
    default:
      return what + ": " + errorText(error);
  }
}

std::string V4l2Source::open(const VideoFormat& requested) {
  close();
  const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
  fd_ = pixelFormat_ == 0 ? io_.open(path_.c_str(), flags)
                          : io_.openUnconverted(path_.c_str(), flags);
  if (fd_ < 0) return openFailure("Cannot open " + path_, errno);
  streamFormat_ = orBgr(pixelFormat_);

  const FrameSize wanted{requested.width, requested.height};
  const std::vector<SizeOffer> offers = sizeOffers(io_, fd_, streamFormat_);
  const FrameSize size = offers.empty() ? wanted : chooseFrameSize(offers, wanted);

  auto format = zeroed<v4l2_format>();
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = std::uint32_t(size.width);
  format.fmt.pix.height = std::uint32_t(size.height);
  format.fmt.pix.pixelformat = streamFormat_;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (io_.ioctl(fd_, VIDIOC_S_FMT, &format) != 0)
    return openFailure("The camera refuses the format " +
                           sizeText(size.width, size.height),
                       errno);
  if (format.fmt.pix.pixelformat != streamFormat_) {
    close();
    return "The camera cannot deliver " + fourccText(streamFormat_) +
           " pictures at " + sizeText(size.width, size.height);
  }
  width_ = int(format.fmt.pix.width);
  height_ = int(format.fmt.pix.height);
  bytesPerLine_ = int(format.fmt.pix.bytesperline);
  if (streamFormat_ == V4L2_PIX_FMT_BGR24)
    bytesPerLine_ = std::max(bytesPerLine_, width_ * 3);

  // The rate is a wish: a camera without frame-rate control keeps its own.
  auto parm = zeroed<v4l2_streamparm>();
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  interval_ = {};
  if (io_.ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 &&
      (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    const Fraction chosen = chooseFrameInterval(
        intervalOffers(io_, fd_, streamFormat_, width_, height_), requested.fps);
    parm.parm.capture.timeperframe = {chosen.numerator, chosen.denominator};
    if (io_.ioctl(fd_, VIDIOC_S_PARM, &parm) == 0)
      interval_ = {parm.parm.capture.timeperframe.numerator,
                   parm.parm.capture.timeperframe.denominator};
  }

  auto request = zeroed<v4l2_requestbuffers>();
  request.count = bufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (io_.ioctl(fd_, VIDIOC_REQBUFS, &request) != 0)
    return openFailure("The camera gives no capture buffers", errno);
  if (request.count < 2) {
    close();
    return "The camera gives too few capture buffers";
  }
  for (std::uint32_t i = 0; i < request.count; ++i) {
    auto buffer = zeroed<v4l2_buffer>();
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (io_.ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0)
      return openFailure("Cannot query a capture buffer", errno);
    void* start = io_.mmap(buffer.length, fd_, buffer.m.offset);
    if (start == MAP_FAILED)
      return openFailure("Cannot map a capture buffer", errno);
    buffers_.push_back({start, buffer.length});
    if (io_.ioctl(fd_, VIDIOC_QBUF, &buffer) != 0)
      return openFailure("Cannot queue a capture buffer", errno);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (io_.ioctl(fd_, VIDIOC_STREAMON, &type) != 0)
    return openFailure("The camera does not start streaming", errno);
  streaming_ = true;
  return {};
}

GrabResult V4l2Source::grab(cv::Mat& frame, StopSignal& stop) {
  if (fd_ < 0) return {GrabStatus::Failed, "Camera not open"};
  const bool wakeable = stop.fd() >= 0;
  int errorsInARow = 0;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    // Never a blocking dequeue: after an unplug it may never return.
    const int ready =
        io_.poll(fds, wakeable ? 2 : 1, wakeable ? pollWatchMs : pollSliceMs);
    if (stop.requested()) return {GrabStatus::Stopped, {}};
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {GrabStatus::Failed, "Camera disconnected: " + errorText(errno)};
    }
    if (ready == 0 || fds[0].revents == 0) continue;

    auto buffer = zeroed<v4l2_buffer>();
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (io_.ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
      const int error = errno;
      // POLLERR while streaming with buffers queued: the device is in
      // trouble; give up rather than spin on it.
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) &&
          ++errorsInARow > maxErrorsInARow)
        return {GrabStatus::Failed, "Camera disconnected"};
      // A frame the conversion rejects (a corrupt MJPEG frame) is skipped.
      if (error == EAGAIN || error == EIO) continue;
      if (error == ENODEV) return {GrabStatus::Failed, "Camera disconnected"};
      return {GrabStatus::Failed, "Camera disconnected: " + errorText(error)};
    }
    const bool usable =
        buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
        convertToBgr(streamFormat_,
                     static_cast<const unsigned char*>(buffers_[buffer.index].start),
                     std::min<std::size_t>(buffer.bytesused,
                                           buffers_[buffer.index].length),
                     width_, height_, bytesPerLine_, frame);
    if (io_.ioctl(fd_, VIDIOC_QBUF, &buffer) != 0 && errno == ENODEV)
      return {GrabStatus::Failed, "Camera disconnected"};
    if (usable) return {};
  }
}

void V4l2Source::close() {
  if (fd_ < 0) return;
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (const Buffer& buffer : buffers_) io_.munmap(buffer.start, buffer.length);
  // Buffers must be given back before the next format change, or the
  // driver answers EBUSY.
  if (!buffers_.empty()) {
    auto request = zeroed<v4l2_requestbuffers>();
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    io_.ioctl(fd_, VIDIOC_REQBUFS, &request);
  }
  buffers_.clear();
  io_.close(fd_);
  fd_ = -1;
}

std::vector<PixelFormatOption> V4l2Source::pixelFormats() {
  const int fd = fd_ >= 0 ? fd_ : io_.open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<PixelFormatOption> formats;
  auto description = zeroed<v4l2_fmtdesc>();
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0;
       io_.ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    // libv4l2 lists its own conversions too; only the camera's count here.
    if ((description.flags & V4L2_FMT_FLAG_EMULATED) ||
        !canConvertToBgr(description.pixelformat))
      continue;
    const auto* text = reinterpret_cast<const char*>(description.description);
    formats.push_back({description.pixelformat,
                       fourccText(description.pixelformat) + " (" +
                           std::string(text, strnlen(text, sizeof description.description)) +
                           ")"});
  }
  if (fd != fd_) io_.close(fd);
  if (formats.size() < 2) formats.clear();
  return formats;
}

std::vector<SizeOption> V4l2Source::sizeOptions(std::uint32_t pixelFormat) {
  const bool own = fd_ < 0;
  const int fd = own ? io_.open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                     : fd_;
  if (fd < 0) return {};
  std::vector<FrameSize> sizes;
  const std::uint32_t fourcc = orBgr(pixelFormat);
  for (const SizeOffer& offer : sizeOffers(io_, fd, fourcc)) {
    if (offer.minWidth == offer.maxWidth && offer.minHeight == offer.maxHeight) {
      sizes.push_back({offer.minWidth, offer.minHeight});
      continue;
    }
    // A range: offer its ends and the common sizes within it.
    sizes.push_back({offer.maxWidth, offer.maxHeight});
    for (const FrameSize common : {FrameSize{1920, 1080}, {1280, 720},
                                   {800, 600}, {640, 480}, {320, 240}}) {
      if (chooseFrameSize({offer}, common) == common) sizes.push_back(common);
    }
    sizes.push_back({offer.minWidth, offer.minHeight});
  }
  std::vector<SizeOption> options;
  for (const FrameSize& size : sizes) {
    if (std::any_of(options.begin(), options.end(), [&](const SizeOption& o) {
          return o.width == size.width && o.height == size.height;
        }))
      continue;
    SizeOption option{size.width, size.height, {}};
    for (const IntervalOffer& offer :
         intervalOffers(io_, fd, fourcc, size.width, size.height)) {
      if (offer.min == offer.max) {
        option.rates.push_back(offer.min.fps());
        continue;
      }
      for (const double rate : {60.0, 30.0, 25.0, 20.0, 15.0, 10.0, 5.0}) {
        const Fraction chosen = chooseFrameInterval({offer}, rate);
        if (std::abs(chosen.fps() - rate) < 0.01) option.rates.push_back(rate);
      }
    }
    std::sort(option.rates.begin(), option.rates.end());
    option.rates.erase(std::unique(option.rates.begin(), option.rates.end()),
                       option.rates.end());
    options.push_back(std::move(option));
  }
  if (own) io_.close(fd);
  return options;
}

std::unique_ptr<CameraControls> V4l2Source::controls() {
  const int fd = io_.open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<V4l2Controls>(io_, fd);
}

std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code error;
  static const std::regex videoNode("video[0-9]+");
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, videoNode)) paths.push_back(entry.path().string());
  }
  // video2 before video10.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });

  std::vector<std::unique_ptr<CameraSource>> cameras;
  for (const std::string& path : paths) {
    const int fd = io.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Cannot tell what it is: list it, so the user sees why.
      const int why = errno;
      std::string problem =
          why == EACCES || why == EPERM
              ? "No permission (is your user in the video group?)"
              : (why == EBUSY ? "Busy: another program is using it"
                              : errorText(why));
      cameras.push_back(std::make_unique<V4l2Source>(
          io, path, std::filesystem::path(path).filename().string(),
          std::move(problem)));
      continue;
    }
    auto caps = zeroed<v4l2_capability>();
    if (io.ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
      const std::uint32_t can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS)
                                    ? caps.device_caps
                                    : caps.capabilities;
      if ((can & V4L2_CAP_VIDEO_CAPTURE) && (can & V4L2_CAP_STREAMING)) {
        std::string card(reinterpret_cast<const char*>(caps.card),
                         strnlen(reinterpret_cast<const char*>(caps.card),
                                 sizeof caps.card));
        cameras.push_back(std::make_unique<V4l2Source>(io, path, card));
      }
    }
    io.close(fd);
  }
  return cameras;
}

}  // namespace quillo::camera

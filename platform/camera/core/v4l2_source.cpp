#include "platform/camera/core/v4l2_source.h"

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <opencv2/core.hpp>

#include "platform/camera/core/folder_watch.h"
#include "platform/camera/core/v4l2_offers.h"
#include "platform/camera/core/v4l2_pixel_conversion.h"
#include "platform/camera/core/v4l2_structs.h"

namespace quillo::camera {
namespace {

constexpr int bufferCount = 4;
// Without an eventfd the stop flag is looked at this often.
constexpr int pollSliceMs = 50;
constexpr int pollWatchMs = 2000;
// Failed dequeues with the error flag up, in a row, before the stream
// counts as broken: libv4l2 prints a line for each.
constexpr int maxErrorsInARow = 3;
// More than this in capture buffers is a size no one meant: the kernel
// would overcommit and the program die of it when the frames come.
constexpr std::size_t bufferMemoryLimit = std::size_t(256) << 20;

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::uint32_t orBgr(std::uint32_t fourcc) {
  return fourcc == 0 ? V4L2_PIX_FMT_BGR24 : fourcc;
}

std::string errorText(int error) { return std::strerror(error); }

std::string memoryText(int width, int height) {
  return "Not enough memory for " + sizeText(width, height) +
         " pictures: choose a smaller size in Video settings";
}

// A buffer of our type; a multi-planar one carries its one plane.
class BufferSlot {
 public:
  explicit BufferSlot(std::uint32_t type, std::uint32_t index = 0)
      : buffer(zeroed<v4l2_buffer>()), plane_(zeroed<v4l2_plane>()) {
    buffer.type = type;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (multiplanar()) {
      buffer.m.planes = &plane_;
      buffer.length = 1;
    }
  }
  BufferSlot(const BufferSlot&) = delete;  // buffer points into it
  BufferSlot& operator=(const BufferSlot&) = delete;

  bool multiplanar() const { return buffer.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
  std::size_t length() const { return multiplanar() ? plane_.length : buffer.length; }
  std::int64_t mapOffset() const {
    return multiplanar() ? plane_.m.mem_offset : buffer.m.offset;
  }
  // Where the picture lies in the buffer: a plane may start with a header.
  std::size_t dataOffset() const { return multiplanar() ? plane_.data_offset : 0; }
  std::size_t bytesUsed() const { return multiplanar() ? plane_.bytesused : buffer.bytesused; }

  v4l2_buffer buffer;

 private:
  v4l2_plane plane_;
};

// The first format the camera lists that we convert: a multi-planar
// camera streams without libv4l2's conversion. 0 when there is none.
std::uint32_t firstConvertible(V4l2Io& io, int fd) {
  auto description = zeroed<v4l2_fmtdesc>();
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  for (description.index = 0; io.ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0;
       ++description.index)
    if (canConvertToBgr(description.pixelformat)) return description.pixelformat;
  return 0;
}

// Back to the driver's default rectangle, where the driver has one.
void resetSelection(V4l2Io& io, int fd, std::uint32_t target,
                    std::uint32_t defaultTarget) {
  auto selection = zeroed<v4l2_selection>();
  selection.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  selection.target = defaultTarget;
  if (io.ioctl(fd, VIDIOC_G_SELECTION, &selection) != 0) return;
  selection.target = target;
  io.ioctl(fd, VIDIOC_S_SELECTION, &selection);
}

bool answers(V4l2Io& io, int fd) {
  auto caps = zeroed<v4l2_capability>();
  return fd >= 0 && io.ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
}

}  // namespace

// The controls page's access: what it changes is kept for a replug, and
// it is told when the camera has gone.
class V4l2Source::TrackedControls final : public CameraControls {
 public:
  // fd: the camera's, or -1 when it is not there.
  TrackedControls(V4l2Io& io, int fd, std::shared_ptr<KeptControls> kept)
      : io_(io), fd_(fd), controls_(io, DeviceFd::opened(io, fd)), kept_(std::move(kept)) {}
  ~TrackedControls() override {
    // Before we let go: another program's changes while the page was open.
    if (!gone_) keep();
  }

  std::vector<ControlInfo> list() override {
    if (fd_ < 0) return {};
    std::vector<ControlInfo> list = controls_.list();
    for (const ControlInfo& info : list)
      if (info.updatesOthers) updatesOthers_.insert(info.id);
    return list;
  }
  std::optional<std::int64_t> value(std::uint32_t id) override {
    if (fd_ < 0) return std::nullopt;
    return controls_.value(id);
  }
  bool setValue(std::uint32_t id, std::int64_t value) override {
    if (!connected()) return false;
    if (!controls_.setValue(id, value)) {
      connected();
      return false;
    }
    // The one value, as the driver took it; all of them when it may
    // change others.
    const std::optional<std::int64_t> now = controls_.value(id);
    bool kept = false;
    if (now && !updatesOthers_.count(id)) {
      std::lock_guard lock(kept_->lock);
      kept = kept_->update(id, std::int32_t(*now));
    }
    if (!kept) keep();
    return true;
  }
  bool connected() override {
    if (!gone_ && !answers(io_, fd_)) {
      gone_ = true;
      std::lock_guard lock(kept_->lock);
      kept_->lost = true;
    }
    return !gone_;
  }

 private:
  void keep() {
    std::vector<ControlValue> values = controls_.saveValues();
    // Read to the end only while the camera answers.
    if (!connected()) return;
    std::lock_guard lock(kept_->lock);
    kept_->values = std::move(values);
  }

  V4l2Io& io_;
  int fd_;
  V4l2Controls controls_;
  std::shared_ptr<KeptControls> kept_;
  std::set<std::uint32_t> updatesOthers_;
  bool gone_ = fd_ < 0;
};

bool V4l2Source::KeptControls::update(std::uint32_t id, std::int32_t value) {
  const auto kept = std::find_if(values.begin(), values.end(),
                                 [id](const ControlValue& v) { return v.id == id; });
  if (kept == values.end()) return false;
  kept->value = value;
  return true;
}

V4l2Source::V4l2Source(V4l2Io& io, std::string path, std::string name,
                       std::string problem, std::optional<DeviceIdentity> identity)
    : io_(io),
      path_(std::move(path)),
      name_(std::move(name)),
      problem_(std::move(problem)),
      identity_(std::move(identity)) {}

V4l2Source::~V4l2Source() { close(); }

std::string V4l2Source::location() const {
  std::lock_guard lock(pathLock_);
  return path_;
}

OpenResult V4l2Source::deviceFailure(const std::string& what, int error) const {
  // Another program holding the camera is waited out, not a failure.
  return {error == EBUSY ? OpenStatus::Busy : OpenStatus::Failed,
          deviceErrorText(path_, what, error)};
}

int V4l2Source::requestBuffers(std::uint32_t count) {
  auto request = zeroed<v4l2_requestbuffers>();
  request.count = count;
  request.type = bufferType_;
  request.memory = V4L2_MEMORY_MMAP;
  if (io_.ioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return -1;
  return int(request.count);
}

DeviceFd V4l2Source::questionFd() {
  // A multi-planar stream's descriptor answers only in its own terms.
  if (fd_ >= 0 && bufferType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE) return DeviceFd::lent(io_, fd_);
  DeviceFd fd = DeviceFd::opened(io_, io_.open(path_.c_str(), deviceOpenFlags));
  // Another camera at our node answers nothing for ours.
  if (fd.get() >= 0 && !ours(fd.get())) return DeviceFd::opened(io_, -1);
  return fd;
}

void V4l2Source::lookAtNode() {
  struct stat node {};
  if (::stat(location().c_str(), &node) != 0) return;
  const NodeStamp now{std::uint64_t(node.st_ino),
                      std::int64_t(node.st_ctim.tv_sec) * 1'000'000'000 + node.st_ctim.tv_nsec};
  if (stamp_ && *stamp_ != now) {
    std::lock_guard lock(kept_->lock);
    kept_->lost = true;
  }
  stamp_ = now;
}

bool V4l2Source::ours(int fd) {
  if (!identity_) return true;
  const auto device = captureDevice(io_, fd);
  return device && device->identity == *identity_;
}

OpenResult V4l2Source::openDevice() {
  bool multiplanar = false;
  {
    // Asked on a plain descriptor: libv4l2 hides a multi-planar device.
    DeviceFd plain = DeviceFd::opened(io_, io_.openNative(path_.c_str(), deviceOpenFlags));
    // Only a camera we have had can be waited for.
    const auto gone = [this](int error) -> OpenResult {
      if (!identity_) return {OpenStatus::Failed, openErrorText(path_, error)};
      std::lock_guard lock(kept_->lock);
      kept_->lost = true;
      return {OpenStatus::Absent, openErrorText(path_, error)};
    };
    if (plain.get() < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENODEV || error == ENXIO) return gone(error);
      return {OpenStatus::Failed, openErrorText(path_, error)};
    }
    const auto device = captureDevice(io_, plain.get());
    // Another camera at our node is not ours, whatever it is.
    if (identity_ && (!device || device->identity != *identity_)) return gone(ENOENT);
    if (device) identity_ = device->identity;
    lookAtNode();
    multiplanar = device && device->multiplanarOnly;
    if (multiplanar) fd_ = plain.release();
  }
  bufferType_ = multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (!multiplanar) {
    fd_ = pixelFormat_ == 0 ? io_.open(path_.c_str(), deviceOpenFlags)
                            : io_.openUnconverted(path_.c_str(), deviceOpenFlags);
    if (fd_ < 0) {
      const int error = errno;
      return {error == EBUSY ? OpenStatus::Busy : OpenStatus::Failed,
              openErrorText(path_, error)};
    }
  }
  streamFormat_ = !multiplanar || pixelFormat_ != 0 ? orBgr(pixelFormat_)
                                                    : firstConvertible(io_, fd_);
  if (streamFormat_ == 0)
    return {OpenStatus::Failed, "The camera delivers no picture format this program reads"};
  return {};
}

OpenResult V4l2Source::setFormat(FrameSize wanted) {
  const std::vector<SizeOffer> offers = sizeOffers(io_, fd_, streamFormat_);
  const FrameSize size = offers.empty() ? wanted : chooseFrameSize(offers, wanted);
  // Another program's crop would cut every frame we get.
  resetSelection(io_, fd_, V4L2_SEL_TGT_CROP, V4L2_SEL_TGT_CROP_DEFAULT);

  const bool multiplanar = bufferType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  auto format = zeroed<v4l2_format>();
  format.type = bufferType_;
  std::uint32_t delivered = 0, planes = 1, sizeImage = 0;
  if (multiplanar) {
    auto& mp = format.fmt.pix_mp;
    mp.width = std::uint32_t(size.width);
    mp.height = std::uint32_t(size.height);
    mp.pixelformat = streamFormat_;
    mp.field = V4L2_FIELD_ANY;
    mp.num_planes = 1;
  } else {
    format.fmt.pix.width = std::uint32_t(size.width);
    format.fmt.pix.height = std::uint32_t(size.height);
    format.fmt.pix.pixelformat = streamFormat_;
    format.fmt.pix.field = V4L2_FIELD_ANY;
  }
  if (io_.ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
    const int error = errno;
    return deviceFailure("The camera refuses the format " + sizeText(size.width, size.height),
                         error);
  }
  if (multiplanar) {
    const auto& mp = format.fmt.pix_mp;
    delivered = mp.pixelformat;
    planes = mp.num_planes;
    width_ = int(mp.width);
    height_ = int(mp.height);
    bytesPerLine_ = int(mp.plane_fmt[0].bytesperline);
    sizeImage = mp.plane_fmt[0].sizeimage;
  } else {
    delivered = format.fmt.pix.pixelformat;
    width_ = int(format.fmt.pix.width);
    height_ = int(format.fmt.pix.height);
    bytesPerLine_ = int(format.fmt.pix.bytesperline);
    sizeImage = format.fmt.pix.sizeimage;
  }
  // Our conversions read one plane.
  if (delivered != streamFormat_ || planes != 1)
    return {OpenStatus::Failed, "The camera cannot deliver " + fourccText(streamFormat_) +
                                    " pictures at " + sizeText(size.width, size.height)};
  if (streamFormat_ == V4L2_PIX_FMT_BGR24)
    bytesPerLine_ = std::max(bytesPerLine_, width_ * 3);
  const std::size_t frameBytes =
      std::max<std::size_t>(sizeImage, std::size_t(bytesPerLine_) * std::size_t(height_));
  if (frameBytes * bufferCount > bufferMemoryLimit)
    return {OpenStatus::Failed, memoryText(width_, height_)};
  // ... and another program's compose would fill only part of it.
  resetSelection(io_, fd_, V4L2_SEL_TGT_COMPOSE, V4L2_SEL_TGT_COMPOSE_DEFAULT);
  return {};
}

void V4l2Source::setFrameRate(double fps) {
  // The rate is a wish: a camera without frame-rate control keeps its own.
  auto parm = zeroed<v4l2_streamparm>();
  parm.type = bufferType_;
  interval_ = {};
  if (io_.ioctl(fd_, VIDIOC_G_PARM, &parm) != 0 ||
      !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
    return;
  const Fraction chosen =
      chooseFrameInterval(intervalOffers(io_, fd_, streamFormat_, width_, height_), fps);
  parm.parm.capture.timeperframe = {chosen.numerator, chosen.denominator};
  if (io_.ioctl(fd_, VIDIOC_S_PARM, &parm) == 0)
    interval_ = {parm.parm.capture.timeperframe.numerator,
                 parm.parm.capture.timeperframe.denominator};
}

void V4l2Source::restoreControlValues() {
  {
    V4l2Controls controls(io_, DeviceFd::lent(io_, fd_));
    // A camera back from an unplug starts from its defaults.
    std::lock_guard lock(kept_->lock);
    if (std::exchange(kept_->lost, false)) controls.restoreValues(kept_->values);
  }
  keepControlValues(true);
}

OpenResult V4l2Source::mapBuffers() {
  const int given = requestBuffers(bufferCount);
  if (given < 0 && errno == ENOMEM) return {OpenStatus::Failed, memoryText(width_, height_)};
  if (given < 0) return deviceFailure("The camera gives no capture buffers", errno);
  if (given < 2) return {OpenStatus::Failed, "The camera gives too few capture buffers"};
  for (std::uint32_t i = 0; i < std::uint32_t(given); ++i) {
    BufferSlot slot(bufferType_, i);
    if (io_.ioctl(fd_, VIDIOC_QUERYBUF, &slot.buffer) != 0)
      return deviceFailure("Cannot query a capture buffer", errno);
    void* start = io_.mmap(slot.length(), fd_, slot.mapOffset());
    if (start == MAP_FAILED) {
      if (errno == ENOMEM) return {OpenStatus::Failed, memoryText(width_, height_)};
      return deviceFailure("Cannot map a capture buffer", errno);
    }
    buffers_.push_back({start, slot.length()});
    if (io_.ioctl(fd_, VIDIOC_QBUF, &slot.buffer) != 0)
      return deviceFailure("Cannot queue a capture buffer", errno);
  }
  return {};
}

OpenResult V4l2Source::startStreaming() {
  int type = int(bufferType_);
  if (io_.ioctl(fd_, VIDIOC_STREAMON, &type) != 0)
    return deviceFailure("The camera does not start streaming", errno);
  streaming_ = true;
  return {};
}

OpenResult V4l2Source::open(const VideoFormat& requested) {
  close();
  OpenResult result = openDevice();
  if (result.ok()) result = setFormat({requested.width, requested.height});
  if (result.ok()) {
    setFrameRate(requested.fps);
    restoreControlValues();
    result = mapBuffers();
  }
  if (result.ok()) result = startStreaming();
  // Every failure leaves the camera closed, so its driver can let it go.
  if (!result.ok()) close();
  return result;
}

namespace {

// The driver's time when it is the monotonic clock's; a time it copied
// from elsewhere, or one of no known clock, is no use beside ours.
FrameStamp stampOf(const v4l2_buffer& buffer) {
  FrameStamp stamp;
  stamp.sequence = buffer.sequence;
  if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
    stamp.time = double(buffer.timestamp.tv_sec) + double(buffer.timestamp.tv_usec) * 1e-6;
  else
    stamp.time = monotonicSeconds();
  return stamp;
}

}  // namespace

GrabResult V4l2Source::grab(cv::Mat& frame, StopSignal& stop) {
  if (fd_ < 0) return {GrabStatus::Failed, "Camera not open"};
  const bool wakeable = stop.fd() >= 0;
  int errorsInARow = 0;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN | POLLPRI, 0}, {stop.fd(), POLLIN, 0}};
    // Never a blocking dequeue: after an unplug it may never return.
    const int ready =
        io_.poll(fds, wakeable ? 2 : 1, wakeable ? pollWatchMs : pollSliceMs);
    if (stop.requested()) return {GrabStatus::Stopped, {}};
    if (ready < 0) {
      if (errno == EINTR) continue;
      return trouble(errno);
    }
    if (ready == 0 || fds[0].revents == 0) continue;
    if (fds[0].revents & POLLPRI) {
      takeControlEvents();
      if (!(fds[0].revents & ~POLLPRI)) continue;
    }

    BufferSlot slot(bufferType_);
    v4l2_buffer& buffer = slot.buffer;
    if (io_.ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
      const int error = errno;
      if (error == ENODEV) return trouble(error);
      // The error flag up and still no buffer: the queue is in an error
      // state (or the camera is gone), which only a restart clears.
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) &&
          ++errorsInARow >= maxErrorsInARow)
        return trouble(error);
      // A frame the conversion rejects (a corrupt MJPEG frame) is skipped.
      if (error == EAGAIN || error == EIO) continue;
      return trouble(error);
    }
    bool usable = buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR);
    if (usable) {
      const Buffer& mapped = buffers_[buffer.index];
      const std::size_t end = std::min(slot.bytesUsed(), mapped.length);
      const std::size_t begin = std::min(slot.dataOffset(), end);
      usable = convertToBgr(streamFormat_, static_cast<const unsigned char*>(mapped.start) + begin,
                            end - begin, width_, height_, bytesPerLine_, frame);
    }
    const FrameStamp stamp = stampOf(buffer);
    if (io_.ioctl(fd_, VIDIOC_QBUF, &buffer) != 0 && errno == ENODEV)
      return trouble(ENODEV);
    if (usable) return {GrabStatus::Frame, {}, stamp};
  }
}

GrabResult V4l2Source::trouble(int error) {
  auto caps = zeroed<v4l2_capability>();
  const bool gone =
      error == ENODEV || io_.ioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0;
  closeDevice(!gone);
  if (gone) {
    std::lock_guard lock(kept_->lock);
    kept_->lost = true;
    return {GrabStatus::Lost, "Camera disconnected"};
  }
  return {GrabStatus::Broken,
          "The camera stopped streaming (" + errorText(error) + "); restarting"};
}

bool V4l2Source::awaitReturn(StopSignal& stop) {
  if (!identity_) return false;
  const std::string dir = std::filesystem::path(location()).parent_path().string();
  FolderWatch watch(dir);
  // Looked for after the watch is set, so a return in between is seen.
  for (;;) {
    std::string node = findNode(io_, dir, *identity_);
    if (!node.empty()) {
      std::lock_guard lock(pathLock_);
      path_ = std::move(node);
      return true;
    }
    if (!watch.wait(stop)) return false;
  }
}

void V4l2Source::keepControlValues(bool subscribe) {
  V4l2Controls controls(io_, DeviceFd::lent(io_, fd_));
  std::vector<ControlValue> values = controls.saveValues();
  // A list cut short by an unplug is not the camera's.
  if (!answers(io_, fd_)) return;
  if (subscribe) {
    for (const ControlInfo& info : controls.list()) {
      if (info.type == ControlType::Heading || info.type == ControlType::Button) continue;
      auto subscription = zeroed<v4l2_event_subscription>();
      subscription.type = V4L2_EVENT_CTRL;
      subscription.id = info.id;
      io_.ioctl(fd_, VIDIOC_SUBSCRIBE_EVENT, &subscription);
    }
  }
  std::lock_guard lock(kept_->lock);
  kept_->values = std::move(values);
}

void V4l2Source::takeControlEvents() {
  auto event = zeroed<v4l2_event>();
  bool readAll = false;
  while (io_.ioctl(fd_, VIDIOC_DQEVENT, &event) == 0) {
    if (event.type != V4L2_EVENT_CTRL) continue;
    // A control switched on or off changes which values are ours to keep.
    if (event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_FLAGS) readAll = true;
    if (!(event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE) || readAll) continue;
    std::lock_guard lock(kept_->lock);
    if (!kept_->update(event.id, event.u.ctrl.value)) readAll = true;
  }
  if (readAll) keepControlValues(false);
}

void V4l2Source::close() { closeDevice(true); }

void V4l2Source::closeDevice(bool readBack) {
  if (fd_ < 0) return;
  // Before we let go: what another program set while we streamed.
  if (readBack) keepControlValues(false);
  if (streaming_) {
    int type = int(bufferType_);
    io_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (const Buffer& buffer : buffers_) io_.munmap(buffer.start, buffer.length);
  // Buffers must be given back before the next format change, or the
  // driver answers EBUSY.
  if (!buffers_.empty()) requestBuffers(0);
  buffers_.clear();
  io_.close(fd_);
  fd_ = -1;
}

std::vector<PixelFormatOption> V4l2Source::pixelFormats() {
  const DeviceFd fd = questionFd();
  return fd.get() < 0 ? std::vector<PixelFormatOption>{}
                      : nativePixelFormats(io_, fd.get());
}

std::vector<SizeOption> V4l2Source::sizeOptions(std::uint32_t pixelFormat) {
  const DeviceFd fd = questionFd();
  return fd.get() < 0 ? std::vector<SizeOption>{}
                      : camera::sizeOptions(io_, fd.get(), orBgr(pixelFormat));
}

std::unique_ptr<CameraControls> V4l2Source::controls() {
  int fd = io_.open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0 && !ours(fd)) {
    io_.close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    lookAtNode();
    // A camera back from an unplug gets its values before the page shows
    // them, so what is changed there is what the next open keeps.
    V4l2Controls controls(io_, DeviceFd::lent(io_, fd));
    std::lock_guard lock(kept_->lock);
    if (std::exchange(kept_->lost, false)) controls.restoreValues(kept_->values);
  }
  return std::make_unique<TrackedControls>(io_, fd, kept_);
}

std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir) {
  std::vector<std::unique_ptr<CameraSource>> cameras;
  for (const std::string& path : videoNodes(dir)) {
    const DeviceFd fd = DeviceFd::opened(io, io.open(path.c_str(), deviceOpenFlags));
    if (fd.get() < 0) {
      // Cannot tell what it is: list it, so the user sees why.
      const int why = errno;
      cameras.push_back(std::make_unique<V4l2Source>(
          io, path, std::filesystem::path(path).filename().string(),
          openErrorText(path, why)));
      continue;
    }
    if (const auto device = captureDevice(io, fd.get()))
      cameras.push_back(
          std::make_unique<V4l2Source>(io, path, device->identity.card, "", device->identity));
  }
  return cameras;
}

}  // namespace quillo::camera

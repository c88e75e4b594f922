#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/v4l2_controls.h"
#include "platform/camera/core/v4l2_devices.h"
#include "platform/camera/core/format_choice.h"
#include "platform/camera/core/v4l2_io.h"

namespace quillo::camera {

// A V4L2 capture device, streamed through mmap buffers as BGR24.
class V4l2Source final : public CameraSource {
 public:
  V4l2Source(V4l2Io& io, std::string path, std::string name,
             std::string problem = {});
  ~V4l2Source() override;

  std::string name() const override { return name_; }
  std::string location() const override;
  std::string problem() const override { return problem_; }

  OpenResult open(const VideoFormat& requested) override;
  GrabResult grab(cv::Mat& frame, StopSignal& stop) override;
  void close() override;
  bool awaitReturn(StopSignal& stop) override;

  std::vector<SizeOption> sizeOptions(std::uint32_t pixelFormat) override;
  std::vector<PixelFormatOption> pixelFormats() override;
  void setPixelFormat(std::uint32_t fourcc) override { pixelFormat_ = fourcc; }
  std::unique_ptr<CameraControls> controls() override;

  // The format streaming runs at, after open.
  FrameSize frameSize() const { return {width_, height_}; }
  Fraction frameInterval() const { return interval_; }

 private:
  struct Buffer {
    void* start = nullptr;
    std::size_t length = 0;
  };
  // The steps of open; a failure leaves closing to it.
  OpenResult openDevice();
  // At the size offered nearest to wanted; checks what the driver gives.
  OpenResult setFormat(FrameSize wanted);
  void setFrameRate(double fps);
  void keepControlValues();
  OpenResult mapBuffers();
  OpenResult startStreaming();
  OpenResult deviceFailure(const std::string& what, int error) const;
  // Asks for count mmap buffers, 0 to give them all back; how many the
  // driver gave, -1 with errno on failure.
  int requestBuffers(std::uint32_t count);
  // The open descriptor, or one opened for a question while closed.
  DeviceFd questionFd();
  // Closes at once, so the driver can let an unplugged node go, and
  // tells a camera that has gone from a stream that failed.
  GrabResult trouble(int error);

  V4l2Io& io_;
  // Changes when a camera comes back under another node; read from any thread.
  mutable std::mutex pathLock_;
  std::string path_;
  std::string name_;
  std::string problem_;
  int fd_ = -1;
  bool streaming_ = false;
  // Single-planar capture, or multi-planar on a descriptor of our own.
  std::uint32_t bufferType_ = 0;
  // 0: libv4l2 converts to BGR24; else the native format we convert.
  std::uint32_t pixelFormat_ = 0;
  std::uint32_t streamFormat_ = 0;
  std::vector<Buffer> buffers_;
  int width_ = 0, height_ = 0, bytesPerLine_ = 0;
  Fraction interval_;
  std::optional<DeviceIdentity> identity_;
  std::vector<ControlValue> controlValues_;  // as of the last open
  bool restoreControls_ = false;
};

// Every node under dir named video* that captures video and streams; one
// that cannot be opened is listed with the reason.
std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir = deviceFolder);

}  // namespace quillo::camera

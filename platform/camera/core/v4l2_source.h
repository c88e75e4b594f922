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
  // identity: the camera the list found at path; the source takes no
  // other camera that comes to that node.
  V4l2Source(V4l2Io& io, std::string path, std::string name,
             std::string problem = {}, std::optional<DeviceIdentity> identity = {});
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
  class TrackedControls;
  struct Buffer {
    void* start = nullptr;
    std::size_t length = 0;
  };
  // The steps of open; a failure leaves closing to it.
  OpenResult openDevice();
  // At the size offered nearest to wanted; checks what the driver gives.
  OpenResult setFormat(FrameSize wanted);
  void setFrameRate(double fps);
  // Gives a camera back from an unplug its values, then keeps them.
  void restoreControlValues();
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
  // Closes; reads the control values back first unless the camera is gone.
  void closeDevice(bool readBack);
  // Reads the values the camera has now into kept_, and asks the driver
  // to tell us when another program changes one.
  void keepControlValues(bool subscribe);
  // Takes the control events that came; any of them re-reads the values.
  void takeControlEvents();
  // Whether fd is our camera; false for another one at our node.
  bool ours(int fd);
  // Notes a node made anew since the last look: the camera was replugged.
  void lookAtNode();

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
  // The control values the camera last had, as far as we can know: read
  // at each open and close, after each change on the controls page and on
  // each change another program makes while we stream. lost: the camera
  // has gone since, so it starts from its defaults and gets them back.
  struct KeptControls {
    std::mutex lock;
    std::vector<ControlValue> values;
    bool lost = false;
    // One value changed; false when it is not among those kept.
    bool update(std::uint32_t id, std::int32_t value);
  };
  std::shared_ptr<KeptControls> kept_ = std::make_shared<KeptControls>();
  // The node as of the last open: a node made anew is a camera plugged
  // in anew, even between two of our opens.
  struct NodeStamp {
    std::uint64_t inode = 0;
    std::int64_t changed = 0;
    bool operator==(const NodeStamp&) const = default;
  };
  std::optional<NodeStamp> stamp_;
};

// Every node under dir named video* that captures video and streams; one
// that cannot be opened is listed with the reason.
std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir = deviceFolder);

}  // namespace quillo::camera

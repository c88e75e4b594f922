#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/camera/core/camera_controls.h"
#include "platform/camera/core/camera_service.h"
#include "platform/camera/core/stop_signal.h"

namespace quillo::camera {

// A frame size a camera offers with the frame rates it offers at that size.
struct SizeOption {
  int width = 0;
  int height = 0;
  std::vector<double> rates;
};

// A pixel format a camera delivers natively, by its V4L2 fourcc.
struct PixelFormatOption {
  std::uint32_t fourcc = 0;
  std::string name;
};

// Lost: the camera went away (unplugged). Broken: it is still there but
// its stream failed. The source has closed the camera in both cases.
// Waiting: the frame is late (a slow decode); the message says so, and the
// next grab goes on waiting for it.
enum class GrabStatus { Frame, Stopped, Failed, Lost, Broken, Waiting };

// When and which frame the driver says it captured.
struct FrameStamp {
  // Seconds of the monotonic clock (CLOCK_MONOTONIC, std::chrono::
  // steady_clock): the driver's buffer time, or the dequeue's when the
  // driver keeps no such time; 0 for a source without one.
  double time = 0;
  // The driver's frame count since streaming started; a gap is frames it
  // dropped. -1 for a source that keeps none.
  std::int64_t sequence = -1;
};

// Now, on the clock of FrameStamp::time.
inline double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct GrabResult {
  GrabResult() = default;
  GrabResult(GrabStatus status, std::string message = {}, FrameStamp stamp = {})
      : status(status), message(std::move(message)), stamp(stamp) {}

  GrabStatus status = GrabStatus::Frame;
  // What happened, when not a frame; with a Frame, a notice to show for
  // a moment.
  std::string message;
  FrameStamp stamp;  // with a Frame
};

// Absent: the camera is not there (unplugged) and awaitReturn can wait
// for it to come back.
// Busy: another program holds it; it is tried again until it is free.
enum class OpenStatus { Open, Failed, Absent, Busy };

struct OpenResult {
  OpenStatus status = OpenStatus::Open;
  // For the user, when not open.
  std::string message;
  bool ok() const { return status == OpenStatus::Open; }
};

// One camera of a backend: a V4L2 device or a file. The service drives it
// from one thread at a time: open, grab until stopped or failed, close.
class CameraSource {
 public:
  virtual ~CameraSource() = default;

  virtual std::string name() const = 0;
  // Device node or file path, shown beside the name.
  virtual std::string location() const = 0;
  // Why the camera cannot be used; empty when it looks usable.
  virtual std::string problem() const = 0;

  // Prepares capture at the format nearest to the one asked for.
  virtual OpenResult open(const VideoFormat& requested) = 0;
  // Waits for the next frame and writes it as 8-bit BGR into frame; a wait
  // ends early when stop is requested.
  virtual GrabResult grab(cv::Mat& frame, StopSignal& stop) = 0;
  virtual void close() = 0;
  // After Lost: waits until the same camera is there again, perhaps under
  // another location; false when stop came first or the source cannot
  // tell. The next open then brings back its control values too.
  virtual bool awaitReturn(StopSignal&) { return false; }

  // The sizes offered in a pixel format; 0 for the backend's own choice.
  virtual std::vector<SizeOption> sizeOptions(std::uint32_t pixelFormat) = 0;
  // Native pixel formats to choose between; empty when there is no choice.
  virtual std::vector<PixelFormatOption> pixelFormats() { return {}; }
  // The pixel format the next open uses; 0 lets the backend choose.
  virtual void setPixelFormat(std::uint32_t) {}
  // The camera's controls; nullptr when it has none.
  virtual std::unique_ptr<CameraControls> controls() = 0;
};

}  // namespace quillo::camera

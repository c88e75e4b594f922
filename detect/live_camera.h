#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detect/bounded_queue.h"
#include "detect/detect_options.h"
#include "detect/driver_clock.h"
#include "detect/source_frame.h"
#include "platform/camera/core/capture_thread.h"
#include "platform/camera/core/v4l2_source.h"

namespace quillo::detect {

// A V4L2 camera captured on the camera core's own thread, which keeps it
// going through an unplug. Each frame is offered to the queue; a full
// queue costs that frame, counted, never a wait on the capture thread.
class LiveCamera {
 public:
  LiveCamera(std::string path, BoundedQueue<SourceFrame>& frames);
  ~LiveCamera();

  // Sets the format and controls the options ask for and starts capture;
  // a message for the user when it cannot. chosen: the format taken.
  // endSignals: a descriptor that turns readable when the run is to end (the
  // session's signals); --lock-camera's settling gives way to it.
  std::string start(const DetectOptions& options, std::string& chosen, int endSignals = -1);
  void stop();
  // False once capture ended on a failure; failure() says why.
  bool running() const;
  std::string failure() const;
  long dropped() const { return dropped_.load(); }
  // The frame rate capture runs at; 0 when the camera keeps its own.
  double fps() const { return source_ ? source_->frameInterval().fps() : 0.0; }

 private:
  void arrived(const Image& frame, const camera::FrameStamp& stamp);
  void told(camera::GrabStatus status, const std::string& message);
  std::string applyControls(const DetectOptions& options);

  std::string path_;
  bool quiet_ = false;
  // A camera absent or busy at the start is refused, not waited for: what
  // the thread says of it before then is no news.
  std::atomic<bool> started_{false};
  BoundedQueue<SourceFrame>& frames_;
  std::unique_ptr<camera::V4l2Source> source_;
  std::unique_ptr<camera::CaptureThread> thread_;
  std::mutex callbackLock_;
  // On the capture thread only.
  long captured_ = 0;
  DriverClock clock_;
  // With QUILLO_DETECT_LATENCY: how long after the driver's time each
  // frame reached us, ms; said at the stop.
  bool logArrival_ = false;
  std::vector<double> arrivalMs_;
  std::atomic<long> dropped_{0};
  // While --lock-camera lets the camera settle, frames are not passed on.
  std::atomic<bool> settling_{false};
};

// The controls' names as v4l2-ctl writes them: "White Balance, Automatic"
// is white_balance_automatic.
std::string controlKey(const std::string& name);

// Why a value asked for a control is refused: what the camera takes
// instead (a menu's entries by number and name).
std::string controlRefusal(const camera::ControlInfo& info, const std::string& name, const std::string& text);

}  // namespace quillo::detect

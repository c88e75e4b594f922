#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/camera/core/camera_service.h"
#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/frame_sink.h"
#include "platform/camera/core/stop_signal.h"

namespace quillo::camera {

// Runs one camera: grabs frames, calls the callback, hands the frame on.
// Callbacks of all threads sharing callbackLock are serialised on it.
// A camera that is unplugged is waited for and reopened when it is back;
// one whose stream fails is restarted, less often the more it fails.
class CaptureThread {
 public:
  struct Setup {
    CameraSource* source = nullptr;
    // The service's C callback converts to it at the service's edge.
    std::function<void(Image&)> callback;
    FrameSink* sink = nullptr;        // may be null: nothing is shown
    std::mutex* callbackLock = nullptr;
    // Called instead of callback where set, with the frame's stamp.
    std::function<void(Image&, const FrameStamp&)> stampedCallback;
    // Told, on the capture thread, of trouble as it comes (Lost, Broken,
    // Waiting or Failed, with its message) and of the first frame after it
    // (Frame); for a user of the thread who has no screen for notices.
    std::function<void(GrabStatus, const std::string&)> status;
  };

  explicit CaptureThread(Setup setup);
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Opens the source and starts the thread unless the open failed. A
  // camera that is absent (unplugged) or busy (another program holds it)
  // is waited for on the thread all the same, as after an unplug while
  // capturing.
  OpenResult start(const VideoFormat& format);
  // Returns once the thread has ended; the source is closed.
  void stop();
  // True from start until stop, or until the thread ends on a failure;
  // also while it waits for a camera to come back.
  bool running() const { return thread_.joinable() && !ended_.load(); }
  // Why the thread ended on its own; empty while it runs or after a stop.
  std::string failure() const;

  // Ends every running capture thread; exit() from anywhere calls it
  // before static objects the callbacks may use are destroyed.
  static void stopAllForExit();

 private:
  // A camera that was absent at start is waited for first.
  void run(OpenResult opened);
  void join();
  // Reopens the source after a loss or a broken stream; false when stop
  // came first or the source cannot be waited for.
  // busy: another program held it at the last try.
  bool reopen(const GrabResult& trouble, std::chrono::milliseconds& retryDelay,
              bool busy = false);

  Setup setup_;
  VideoFormat format_{};
  StopSignal stop_;
  std::thread thread_;
  std::mutex joinLock_;  // stop() and the way out may both join
  std::atomic<bool> ended_{false};
  mutable std::mutex failureLock_;
  std::string failure_;
};

}  // namespace quillo::camera

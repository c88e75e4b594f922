#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillo::camera {

// Tells a capture thread to stop. Waits on it end as soon as stop is
// requested: a condition variable for timed waits, an eventfd for poll().
class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;

  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  void reset();
  bool requested() const;
  // True when the deadline passed, false when stop was requested first.
  bool waitUntil(Clock::time_point deadline);
  // Readable while stop is requested; -1 when no eventfd could be made.
  int fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  int fd_ = -1;
};

}  // namespace quillo::camera

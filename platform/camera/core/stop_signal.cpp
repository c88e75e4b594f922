/*
 * Holds one stop flag under a mutex and mirrors it in an eventfd, so threads can wait by condition
 * variable or by poll(). request() sets the flag and wakes both kinds of waiter; reset() clears
 * both for another run.
 */
#include "platform/camera/core/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quillo::camera {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    if (requested_) return;
    requested_ = true;
  }
  changed_.notify_all();
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
  }
}

void StopSignal::reset() {
  std::lock_guard lock(mutex_);
  requested_ = false;
  if (fd_ >= 0) {
    std::uint64_t count = 0;
    // One read takes the eventfd's count back to zero, so poll() no longer reports it.
    [[maybe_unused]] const auto n = ::read(fd_, &count, sizeof count);
  }
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::waitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A deadline already past must not cost a trip through the scheduler.
  if (requested_) return false;
  if (Clock::now() >= deadline) return true;
  return !changed_.wait_until(lock, deadline, [this] { return requested_; });
}

}  // namespace quillo::camera

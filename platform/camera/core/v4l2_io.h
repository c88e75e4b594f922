#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillo::camera {

// The device calls the V4L2 backend makes, so its format choice and
// streaming can run against a scripted device in tests. Calls return what
// the system calls return and set errno the same way.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int open(const char* path, int flags) = 0;
  // Opened so that frames come in the camera's own pixel format.
  virtual int openUnconverted(const char* path, int flags) = 0;
  // A plain descriptor, without libv4l2's conversion or plugins.
  virtual int openNative(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(std::size_t length, int fd, std::int64_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// libv4l2, which hands every camera format over as BGR24.
V4l2Io& libv4l2Io();

// A descriptor closed when it goes out of scope, unless it was only lent.
class DeviceFd {
 public:
  static DeviceFd opened(V4l2Io& io, int fd) { return {io, fd, true}; }
  static DeviceFd lent(V4l2Io& io, int fd) { return {io, fd, false}; }
  ~DeviceFd() {
    if (owned_ && fd_ >= 0) io_.close(fd_);
  }
  DeviceFd(DeviceFd&& other) noexcept
      : io_(other.io_), fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
  DeviceFd& operator=(DeviceFd&&) = delete;
  int get() const { return fd_; }
  // The caller closes it from now on.
  int release() { return std::exchange(fd_, -1); }

 private:
  DeviceFd(V4l2Io& io, int fd, bool owned) : io_(io), fd_(fd), owned_(owned) {}
  V4l2Io& io_;
  int fd_;
  bool owned_;
};

}  // namespace quillo::camera

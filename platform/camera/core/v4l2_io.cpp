/*
 * Carries out the device calls of V4l2Io through libv4l2 and the system. The three ways to open
 * differ in how much of libv4l2 stands between caller and driver; the other calls then work on a
 * descriptor from whichever was used.
 */
#include "platform/camera/core/v4l2_io.h"

#include <libv4l2.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace quillo::camera {
namespace {

class LibV4l2Io final : public V4l2Io {
 public:
  int open(const char* path, int flags) override {
    return v4l2_open(path, flags);
  }
  int openUnconverted(const char* path, int flags) override {
    const int fd = ::open(path, flags);
    if (fd < 0) return fd;
    // Registers the descriptor with libv4l2 but turns its format conversion off.
    if (v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION) < 0) {
      // close() may change errno, and the caller needs the reason the registration failed.
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  int openNative(const char* path, int flags) override {
    return ::open(path, flags);
  }
  // libv4l2 hands calls on descriptors it did not open straight to the
  // system, so these serve plain ones too.
  int close(int fd) override { return v4l2_close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int result;
    // A signal can interrupt the call, so it is repeated; poll() below passes EINTR on to its
    // caller.
    do {
      result = v4l2_ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
  }
  void* mmap(std::size_t length, int fd, std::int64_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     offset);
  }
  int munmap(void* address, std::size_t length) override {
    return v4l2_munmap(address, length);
  }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    return ::poll(fds, count, timeoutMs);
  }
};

}  // namespace

V4l2Io& libv4l2Io() {
  static LibV4l2Io io;
  return io;
}

}  // namespace quillo::camera

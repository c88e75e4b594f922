/*
 * Sleeps in poll() until the folder changes, a stop is requested or a time limit runs out. The
 * constructor sets up an inotify descriptor for one folder, and wait() polls it together with the
 * stop signal's eventfd. Either descriptor may be missing: without inotify the limit is shorter,
 * and without the eventfd the sleep is cut into slices.
 */
#include "platform/camera/core/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace quillo::camera {
namespace {

constexpr int watchedTimeoutMs = 1000;
constexpr int unwatchedTimeoutMs = 200;
// Without an eventfd in the stop signal, it is looked at this often.
constexpr int stopSliceMs = 50;

}  // namespace

FolderWatch::FolderWatch(const std::string& dir)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO |
                              IN_MOVED_FROM) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::wait(StopSignal& stop) {
  const int total = fd_ >= 0 ? watchedTimeoutMs : unwatchedTimeoutMs;
  const bool wakeable = stop.fd() >= 0;
  for (int waited = 0; waited < total && !stop.requested();) {
    const int slice = wakeable ? total : stopSliceMs;
    pollfd fds[2];
    nfds_t count = 0;
    if (fd_ >= 0) fds[count++] = {fd_, POLLIN, 0};
    if (wakeable) fds[count++] = {stop.fd(), POLLIN, 0};
    const int ready = ::poll(fds, count, slice);
    if (ready < 0 && errno != EINTR) break;
    // Counts slices, not elapsed time, so a poll() cut short by a signal uses up its whole slice.
    waited += slice;
    if (ready > 0 && fd_ >= 0 && (fds[0].revents & POLLIN)) {
      // The events only say "look again"; the caller looks at the folder.
      alignas(inotify_event) char events[4096];
      // Empties the queue, or the next poll() would return at once for old events; the
      // non-blocking descriptor makes the last read fail rather than wait.
      while (::read(fd_, events, sizeof events) > 0) {
      }
      break;
    }
  }
  return !stop.requested();
}

}  // namespace quillo::camera

#pragma once

#include <string>

#include "platform/camera/core/stop_signal.h"

namespace quillo::camera {

// Wakes a thread that waits for a device node: entries of a folder that
// appear, go or change owner and mode (as udev does just after a node
// appears). Without inotify it wakes often instead.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& dir);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Returns after a change in the folder or after a while without one
  // (a missed change costs a second at most); false, at once, when stop
  // is requested.
  bool wait(StopSignal& stop);

 private:
  int fd_ = -1;
};

}  // namespace quillo::camera

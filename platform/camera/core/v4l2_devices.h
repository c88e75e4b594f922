#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/camera/core/v4l2_io.h"

namespace quillo::camera {

// What the user is told when opening or setting up path failed with
// error; `what` with the system's text for errors without a friendlier one.
std::string deviceErrorText(const std::string& path, const std::string& what,
                            int error);
// Why path could not be opened, in the same words wherever it is shown.
std::string openErrorText(const std::string& path, int error);

// What tells one camera from another across an unplug: a replugged
// camera may come back under another node name.
struct DeviceIdentity {
  std::string card;
  std::string busInfo;
  bool operator==(const DeviceIdentity&) const = default;
};

struct CaptureDevice {
  DeviceIdentity identity;
  // Only the multi-planar API: streamed natively, past libv4l2's plugin,
  // which drops the planes' data offsets.
  bool multiplanarOnly = false;
};

// The device behind fd, when it is one that captures video and streams.
std::optional<CaptureDevice> captureDevice(V4l2Io& io, int fd);

// The video* nodes under dir, video2 before video10.
std::vector<std::string> videoNodes(const std::string& dir);

// The node under dir whose device is identity; empty when none is.
std::string findNode(V4l2Io& io, const std::string& dir,
                     const DeviceIdentity& identity);

// Where the system puts its device nodes.
inline constexpr const char* deviceFolder = "/dev";

}  // namespace quillo::camera

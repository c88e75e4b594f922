/*
 * Finds video capture nodes and words the errors met on opening them. findNode() goes through the
 * paths from videoNodes(), opens each briefly and compares the identity that captureDevice() reads
 * with the one wanted. Nodes that cannot be opened or do not qualify are passed over, so a search
 * fails with an empty path.
 */
#include "platform/camera/core/v4l2_devices.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/camera/core/v4l2_structs.h"

namespace quillo::camera {

std::string deviceErrorText(const std::string& path, const std::string& what,
                            int error) {
  switch (error) {
    case EBUSY:
      return "Camera busy: another program is using " + path;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "Camera not found: " + path + " (unplugged?)";
    case EACCES:
    case EPERM:
      return "No permission to open " + path +
             " (is your user in the video group?)";
    default:
      return what + ": " + std::strerror(error);
  }
}

std::string openErrorText(const std::string& path, int error) {
  return deviceErrorText(path, "Cannot open " + path, error);
}

std::optional<CaptureDevice> captureDevice(V4l2Io& io, int fd) {
  auto caps = zeroed<v4l2_capability>();
  if (io.ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) return std::nullopt;
  // With this flag set, capabilities covers the whole physical device and device_caps just the
  // opened node. One camera may have several nodes, some without video, so the node's own set
  // decides when there is one.
  const std::uint32_t can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS)
                                ? caps.device_caps
                                : caps.capabilities;
  const bool single = can & V4L2_CAP_VIDEO_CAPTURE;
  const bool multi = can & V4L2_CAP_VIDEO_CAPTURE_MPLANE;
  if (!(single || multi) || !(can & V4L2_CAP_STREAMING)) return std::nullopt;
  return CaptureDevice{{fixedText(caps.card), fixedText(caps.bus_info)}, multi && !single};
}

std::vector<std::string> videoNodes(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code error;
  static const std::regex videoNode("video[0-9]+");
  // With an error code passed, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, videoNode)) paths.push_back(entry.path().string());
  }
  // The paths differ in their digits alone, so a shorter one has the smaller number; plain text
  // order would put video10 before video9.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return paths;
}

std::string findNode(V4l2Io& io, const std::string& dir,
                     const DeviceIdentity& identity) {
  for (const std::string& path : videoNodes(dir)) {
    // Plain descriptors: libv4l2's set-up per open is not needed to ask.
    const DeviceFd fd = DeviceFd::opened(io, io.openNative(path.c_str(), deviceOpenFlags));
    if (fd.get() < 0) continue;
    // If two nodes report the same identity, the lower number wins.
    if (const auto device = captureDevice(io, fd.get()); device && device->identity == identity)
      return path;
  }
  return {};
}

}  // namespace quillo::camera

#include "platform/camera/core/v4l2_devices.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "platform/camera/core/v4l2_source.h"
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

std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code error;
  static const std::regex videoNode("video[0-9]+");
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, videoNode)) paths.push_back(entry.path().string());
  }
  // video2 before video10.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });

  std::vector<std::unique_ptr<CameraSource>> cameras;
  for (const std::string& path : paths) {
    const DeviceFd fd = DeviceFd::opened(io, io.open(path.c_str(), deviceOpenFlags));
    if (fd.get() < 0) {
      // Cannot tell what it is: list it, so the user sees why.
      const int why = errno;
      cameras.push_back(std::make_unique<V4l2Source>(
          io, path, std::filesystem::path(path).filename().string(),
          openErrorText(path, why)));
      continue;
    }
    auto caps = zeroed<v4l2_capability>();
    if (io.ioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) continue;
    const std::uint32_t can = (caps.capabilities & V4L2_CAP_DEVICE_CAPS)
                                  ? caps.device_caps
                                  : caps.capabilities;
    if ((can & V4L2_CAP_VIDEO_CAPTURE) && (can & V4L2_CAP_STREAMING))
      cameras.push_back(std::make_unique<V4l2Source>(io, path, fixedText(caps.card)));
  }
  return cameras;
}

}  // namespace quillo::camera

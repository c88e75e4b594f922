#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/v4l2_io.h"

namespace quillo::camera {

// What the user is told when opening or setting up path failed with
// error; `what` with the system's text for errors without a friendlier one.
std::string deviceErrorText(const std::string& path, const std::string& what,
                            int error);
// Why path could not be opened, in the same words wherever it is shown.
std::string openErrorText(const std::string& path, int error);

// Every node under dir named video* that captures video and streams.
std::vector<std::unique_ptr<CameraSource>> listV4l2Cameras(
    V4l2Io& io, const std::string& dir = "/dev");

}  // namespace quillo::camera

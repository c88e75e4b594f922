#pragma once

#include <vector>

#include "platform/camera/core/camera_service.h"

class QWidget;

namespace quillo::testing {

enum class WhichCameras { First, EverySelected };

struct OpenedCameras {
  std::vector<int> cameras;  // set up; empty when none was selected
  bool initialised = false;  // what init answered
};

// Opens cameras the way capture control does: count, select, then for each
// camera enable, render, the format, the callback and, with a panel, its
// window; then init. Capture control takes the first selected camera.
OpenedCameras openCameras(camera::CameraService& service,
                          camera::FrameCallbackFn callback, camera::VideoFormat format,
                          QWidget* panel = nullptr,
                          WhichCameras which = WhichCameras::First);

}  // namespace quillo::testing

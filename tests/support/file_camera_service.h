#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/camera/qt/system_camera_service.h"

namespace quillo::testing {

// The first camera, as Enter in the selection dialog takes it.
inline std::vector<int> chooseFirst(const std::vector<camera::CameraEntry>&) { return {0}; }

// The real camera service over file cameras. files is read whenever the
// service lists its cameras, so a test may change it meanwhile; choose
// answers for the selection dialog.
std::unique_ptr<camera::SystemCameraService> fileCameraService(
    const std::vector<std::string>& files,
    camera::SystemCameraService::Chooser choose = chooseFirst);

}  // namespace quillo::testing

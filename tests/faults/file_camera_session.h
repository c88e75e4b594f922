#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/camera/qt/system_camera_service.h"

namespace quillo::testing {

// The real camera service over file cameras, the first one selected (as Enter
// in the selection dialog does), set up the way capture control does it.
class FileCameraSession {
 public:
  explicit FileCameraSession(std::vector<std::filesystem::path> files);
  ~FileCameraSession();

  camera::SystemCameraService& service() { return *service_; }
  int camera() const { return camera_; }

  // Selects, sets enable, render, format and callback, and the window when
  // there is a panel to render into; then init. False without a camera.
  bool open(camera::FrameCallbackFn callback, camera::VideoFormat format,
            QWidget* panel = nullptr);

  std::string problem() const { return service_->problem(camera_); }

 private:
  std::vector<std::string> files_;
  std::unique_ptr<camera::SystemCameraService> service_;
  int camera_ = -1;
};

}  // namespace quillo::testing

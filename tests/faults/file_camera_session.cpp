#include "tests/faults/file_camera_session.h"

#include "platform/camera/core/file_source.h"
#include "tests/support/open_camera.h"

namespace quillo::faults {

FileCameraSession::FileCameraSession(std::vector<std::filesystem::path> files)
    : files_(std::move(files)),
      service_(std::make_unique<camera::SystemCameraService>(
          [this] {
            std::vector<std::unique_ptr<camera::CameraSource>> sources;
            for (const auto& f : files_) {
              sources.push_back(std::make_unique<camera::FileSource>(f.string()));
            }
            return sources;
          },
          [](const std::vector<camera::CameraEntry>&) { return std::vector{0}; })) {}

FileCameraSession::~FileCameraSession() { service_->exit(); }

bool FileCameraSession::open(camera::FrameCallbackFn callback,
                             camera::VideoFormat format, QWidget* panel) {
  const testing::OpenedCameras opened =
      testing::openCameras(*service_, callback, format, panel);
  if (opened.cameras.empty()) return false;
  camera_ = opened.cameras.front();
  return opened.initialised;
}

}  // namespace quillo::faults

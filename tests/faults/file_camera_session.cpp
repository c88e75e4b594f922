#include "tests/faults/file_camera_session.h"

#include <thread>

#include <QCoreApplication>

#include "platform/camera/core/file_source.h"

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
  service_->camerasCount();
  const int* indices = nullptr;
  if (service_->selectCamera(&indices) < 1) return false;
  camera_ = indices[0];
  const int32_t one = 1;
  service_->setProperty(camera_, "enable", &one);
  service_->setProperty(camera_, "render", &one);
  service_->setProperty(camera_, "set_video_format", &format);
  service_->setProperty(camera_, "callback", reinterpret_cast<const void*>(callback));
  if (panel != nullptr) {
    const WId window = panel->winId();
    service_->setProperty(camera_, "window", &window);
  }
  return service_->init();
}

bool FileCameraSession::waitFor(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillo::faults

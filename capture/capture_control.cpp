#include "capture/capture_control.h"

#include <QWidget>

#include "recognition/entry_points.h"

namespace quillo {
namespace {

camera::CameraService* service = nullptr;
int32_t cameraIndex = 0;

camera::CameraService& cameraService() {
  if (service == nullptr) service = &camera::systemCameraService();
  return *service;
}

}  // namespace

void UseCameraService(camera::CameraService& s) { service = &s; }

int32_t CameraIndex() { return cameraIndex; }

bool OpenCamera(QWidget& panel) {
  camera::CameraService& cams = cameraService();
  cams.camerasCount();

  const int* selected = nullptr;
  if (cams.selectCamera(&selected) <= 0 || selected == nullptr) return false;
  cameraIndex = selected[0];

  // The service copies these during each set call; they need not outlive it.
  const int32_t on = 1;
  const camera::VideoFormat format = camera::kDefaultVideoFormat;
  cams.setProperty(cameraIndex, "enable", &on);
  cams.setProperty(cameraIndex, "render", &on);
  cams.setProperty(cameraIndex, "set_video_format", &format);
  cams.setProperty(cameraIndex, "callback",
                   reinterpret_cast<const void*>(&FrameCallback));

  // winId() creates the native window when it does not exist yet.
  const WId window = panel.winId();
  cams.setProperty(cameraIndex, "window", &window);

  cams.init();
  return true;
}

void StartCapture() { cameraService().start(); }

void ShowCaptureSettings() {
  camera::CameraService& cams = cameraService();
  cams.stop();
  // No callback runs now, so the working images can go; the next frame
  // re-creates them at whatever size the new format delivers.
  ReleaseWorkingImages();
  cams.getProperty(cameraIndex, "video_pp", nullptr);
  cams.getProperty(cameraIndex, "camera_pp", nullptr);
  cams.start();
}

void CloseCamera() { cameraService().exit(); }

}  // namespace quillo

#pragma once

#include <cstdint>

#include "platform/camera/core/camera_service.h"

class QWidget;

namespace quillo {

// The service capture control talks to: the system's unless a test hands in
// its own. Set before OpenCamera.
void UseCameraService(camera::CameraService& service);

// Selects a camera and sets it up to render into panel; false when no camera
// was selected. Does not start capture.
bool OpenCamera(QWidget& panel);
void StartCapture();
// Stop, drop the working images, video format page, camera page, start.
void ShowCaptureSettings();
void CloseCamera();

// The camera in use (first of the selection).
int32_t CameraIndex();

}  // namespace quillo

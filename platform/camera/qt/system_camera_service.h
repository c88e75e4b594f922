#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/camera/core/camera_service.h"
#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/capture_thread.h"
#include "platform/camera/qt/camera_selection_dialog.h"
#include "platform/camera/qt/panel_renderer.h"

namespace quillo::camera {

// The camera service over a list of camera sources. Its calls are made on
// one thread, the UI thread when there is one.
class SystemCameraService final : public CameraService {
 public:
  using SourceList = std::function<std::vector<std::unique_ptr<CameraSource>>()>;
  using Chooser = std::function<std::vector<int>(const std::vector<CameraEntry>&)>;

  // The machine's cameras (V4L2 devices, then files) and the dialog.
  SystemCameraService();
  // stallTime: how long without a frame before the panel says so.
  SystemCameraService(SourceList list, Chooser choose,
                      std::chrono::milliseconds stallTime = PanelRenderer::kStallTime);
  ~SystemCameraService() override;

  int camerasCount() override;
  int selectCamera(const int** indices) override;
  bool setProperty(int camera, const char* name, const void* value) override;
  bool getProperty(int camera, const char* name, void* value) override;
  bool init() override;
  bool start() override;
  bool stop() override;
  bool exit() override;

  // What the video page's OK does: the format for the next start.
  bool chooseVideoFormat(int camera, const VideoFormat& format);
  // Why a camera gives no frames: it cannot be opened or it failed while
  // capturing. Empty when all is well.
  std::string problem(int camera) const;
  // The view frames are painted into; null without one.
  VideoView* view(int camera) const;
  // The cameras as they are now, for a chooser that is open; the indices
  // it gives are then into this latest list.
  std::vector<CameraEntry> relist();

 private:
  // What the user chose for a camera; it stays with the camera when the
  // list is made anew, and the source gets it at each start.
  struct Choice {
    VideoFormat format = kDefaultVideoFormat;
    std::uint32_t pixelFormat = 0;  // 0: the backend's choice
  };
  struct Camera {
    std::unique_ptr<CameraSource> source;
    bool enabled = false;
    bool render = false;
    Choice choice;
    FrameCallbackFn callback = nullptr;
    QPointer<QWidget> panel;
    std::unique_ptr<PanelRenderer> renderer;
    std::unique_ptr<CaptureThread> thread;
    std::string problem;
  };
  void list();
  // Takes a relisted set of sources as the cameras.
  void adopt(std::vector<std::unique_ptr<CameraSource>> sources);
  Camera* camera(int index);
  const Camera* camera(int index) const;
  void stopAll();
  // The panel's renderer, once the camera renders and has a panel.
  void makeRenderer(Camera& camera);
  QWidget* dialogParent(const Camera& camera) const;

  SourceList listSources_;
  Chooser choose_;
  std::vector<Camera> cameras_;
  std::optional<std::vector<std::unique_ptr<CameraSource>>> relisted_;
  bool listed_ = false;
  std::vector<int> selected_;
  bool initialised_ = false;
  std::chrono::milliseconds stallTime_;
  // Serialises the callbacks of all cameras.
  std::mutex callbackLock_;
};

}  // namespace quillo::camera

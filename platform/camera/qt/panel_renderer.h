#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include <QImage>
#include <QObject>
#include <QSize>
#include <opencv2/core/mat.hpp>
#include <QPointer>
#include <QTimer>

#include "platform/camera/core/frame_sink.h"
#include "platform/camera/qt/video_view.h"

namespace quillo::camera {

// Writes a BGR frame into `image` in the format Qt paints fastest, top row
// first, scaled to `size` (empty: the frame's own). The image's pixels are
// reused when it alone holds them at that size; `scaled` is scratch.
void toDisplayImage(const Image& frame, QSize size, QImage& image, cv::Mat& scaled);

// Hands frames from a capture thread to the video view. One slot holds the
// latest frame; a frame that comes before the last is painted replaces it,
// so the picture never lags. The capture thread never waits for the UI.
// Each frame is converted and scaled to the view once, into images that go
// round between the two threads instead of being made anew.
// Made, watched, frozen and destroyed on the UI thread.
class PanelRenderer final : public QObject, public FrameSink {
 public:
  static constexpr std::chrono::milliseconds kStallTime{3000};

  explicit PanelRenderer(QWidget* panel,
                         std::chrono::milliseconds stallTime = kStallTime);
  ~PanelRenderer() override;

  void showFrame(const Image& frame) override;
  void showNotice(const std::string& text) override;

  // Capture has started: a camera that then gives no frame for the stall
  // time gets a notice, until its next frame.
  void watch();
  // After the capture thread has ended: show what it left, and let no
  // repaint already on its way paint anything afterwards.
  void freeze();
  VideoView* view() const { return view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void post();
  void deliver();
  void stalled();

  QPointer<VideoView> view_;
  // UI thread only: the capture thread must never wait for it.
  QTimer stallTimer_;
  bool watching_ = false;
  bool stallShown_ = false;
  // Capture thread only.
  cv::Mat scaled_;
  std::mutex lock_;
  QSize viewSize_;
  QImage latest_;
  QSize latestSource_;
  // Pixels to write the next frame into.
  QImage spare_;
  QString notice_;
  bool framePending_ = false;
  bool noticePending_ = false;
  bool posted_ = false;
};

}  // namespace quillo::camera

#include "platform/camera/qt/panel_renderer.h"

#include <QMetaObject>
#include <opencv2/core.hpp>

namespace quillo::camera {

namespace {

const char* const kStallNotice = "No frames from the camera";

}  // namespace

PanelRenderer::PanelRenderer(QWidget* panel, std::chrono::milliseconds stallTime)
    : view_(new VideoView(panel)) {
  stallTimer_.setSingleShot(true);
  stallTimer_.setInterval(stallTime);
  connect(&stallTimer_, &QTimer::timeout, this, [this] { stalled(); });
}

PanelRenderer::~PanelRenderer() { delete view_.data(); }

QImage toDisplayImage(const Image& frame) {
  const cv::Mat& bgr = frame.mat;
  QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
  // One pass on this thread: rows that come bottom first are turned as they
  // are copied, and OpenCV's thread pool is not woken for every frame.
  const bool bottomFirst = frame.origin == Origin::BottomLeft;
  for (int y = 0; y < bgr.rows; ++y) {
    const uchar* in = bgr.ptr<uchar>(bottomFirst ? bgr.rows - 1 - y : y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < bgr.cols; ++x, in += 3) out[x] = qRgb(in[2], in[1], in[0]);
  }
  return image;
}

void PanelRenderer::showFrame(const Image& frame) {
  // A deep copy: the capture buffer is reused for the next frame.
  QImage image = toDisplayImage(frame);
  std::lock_guard lock(lock_);
  latest_ = std::move(image);
  framePending_ = true;
  post();
}

void PanelRenderer::showNotice(const std::string& text) {
  std::lock_guard lock(lock_);
  notice_ = QString::fromStdString(text);
  noticePending_ = true;
  post();
}

// Under lock_.
void PanelRenderer::post() {
  if (posted_) return;
  posted_ = true;
  QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void PanelRenderer::deliver() {
  QImage frame;
  QString notice;
  bool newFrame, newNotice;
  {
    std::lock_guard lock(lock_);
    posted_ = false;
    newFrame = std::exchange(framePending_, false);
    newNotice = std::exchange(noticePending_, false);
    if (newFrame) frame = std::move(latest_);
    if (newNotice) notice = notice_;
  }
  if (newFrame && watching_) stallTimer_.start();
  if (!view_) return;
  if (newFrame) view_->setFrame(std::move(frame));
  if (newNotice) {
    view_->setNotice(notice);
    stallShown_ = false;
  } else if (newFrame && stallShown_) {
    view_->setNotice({});
    stallShown_ = false;
  }
}

void PanelRenderer::stalled() {
  // A notice of the camera's own (a failure) says more; leave it.
  if (!view_ || !view_->notice().isEmpty()) return;
  view_->setNotice(QString::fromUtf8(kStallNotice));
  stallShown_ = true;
}

void PanelRenderer::watch() {
  watching_ = true;
  stallTimer_.start();
}

void PanelRenderer::freeze() {
  // Take what is pending now; a posted call that arrives later finds
  // nothing pending and paints nothing. An extra queued call is harmless.
  deliver();
  watching_ = false;
  stallTimer_.stop();
  // Stopped is not stalled.
  if (stallShown_ && view_) view_->setNotice({});
  stallShown_ = false;
}

}  // namespace quillo::camera

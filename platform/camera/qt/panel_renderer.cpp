#include "platform/camera/qt/panel_renderer.h"

#include <bit>

#include <QEvent>
#include <QMetaObject>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/camera/core/on_this_thread.h"

namespace quillo::camera {

namespace {

const char* const kStallNotice = "No frames from the camera";

}  // namespace

PanelRenderer::PanelRenderer(QWidget* panel, std::chrono::milliseconds stallTime)
    : view_(new VideoView(panel)) {
  stallTimer_.setSingleShot(true);
  stallTimer_.setInterval(stallTime);
  connect(&stallTimer_, &QTimer::timeout, this, [this] { stalled(); });
  viewSize_ = view_->size();
  view_->installEventFilter(this);
}

PanelRenderer::~PanelRenderer() { delete view_.data(); }

void toDisplayImage(const Image& frame, QSize size, QImage& image, cv::Mat& scaled) {
  const cv::Mat& bgr = frame.mat;
  const QSize own(bgr.cols, bgr.rows);
  if (size.isEmpty()) size = own;
  if (image.size() != size || image.format() != QImage::Format_RGB32)
    image = QImage(size, QImage::Format_RGB32);
  // bits() copies the pixels first if the UI thread still shares them.
  cv::Mat out(size.height(), size.width(), CV_8UC4, image.bits(),
              static_cast<std::size_t>(image.bytesPerLine()));
  const cv::Mat* from = &bgr;
  if (size != own) {
    // Bilinear, as Qt's smooth painting scales; scaling before converting
    // converts only the pixels shown.
    cv::resize(bgr, scaled, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
    from = &scaled;
  }
  const auto convert = [](const cv::Mat& in, cv::Mat& to) {
    if constexpr (std::endian::native == std::endian::little) {
      // RGB32 is 0xffRRGGBB: B, G, R, 0xff in memory, OpenCV's BGRA.
      cv::cvtColor(in, to, cv::COLOR_BGR2BGRA);
    } else {
      to.setTo(cv::Scalar::all(255));
      const int pairs[] = {0, 3, 1, 2, 2, 1};
      cv::mixChannels(&in, 1, &to, 1, pairs, 3);
    }
  };
  if (frame.origin == Origin::BottomLeft) {
    for (int y = 0; y < out.rows; ++y) {
      cv::Mat row = out.row(y);
      convert(from->row(out.rows - 1 - y), row);
    }
  } else {
    convert(*from, out);
  }
}

void PanelRenderer::showFrame(const Image& frame) {
  QImage image;
  QSize view;
  {
    std::lock_guard lock(lock_);
    image = std::move(spare_);
    view = viewSize_;
  }
  // A deep copy: the capture buffer is reused for the next frame.
  const QSize source(frame.mat.cols, frame.mat.rows);
  QSize size = VideoView::fittedSize(source, view);
  if (size.isEmpty()) size = source;
  onThisThread([&] { toDisplayImage(frame, size, image, scaled_); });
  std::lock_guard lock(lock_);
  // A frame that was not painted gives its pixels to the next one.
  spare_ = std::exchange(latest_, std::move(image));
  latestSource_ = source;
  framePending_ = true;
  post();
}

bool PanelRenderer::eventFilter(QObject* watched, QEvent* event) {
  // The type first: while the view is being destroyed it is a plain QWidget
  // already, and its QPointer must not be read as a VideoView.
  if (event->type() == QEvent::Resize && watched == view_) {
    std::lock_guard lock(lock_);
    viewSize_ = view_->size();
  }
  return false;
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
  QSize source;
  QString notice;
  bool newFrame, newNotice;
  {
    std::lock_guard lock(lock_);
    posted_ = false;
    newFrame = std::exchange(framePending_, false);
    newNotice = std::exchange(noticePending_, false);
    if (newFrame) {
      frame = std::move(latest_);
      source = latestSource_;
    }
    if (newNotice) notice = notice_;
  }
  if (newFrame && watching_) stallTimer_.start();
  if (!view_) return;
  if (newFrame) {
    QImage shown = view_->setFrame(std::move(frame), source);
    std::lock_guard lock(lock_);
    if (spare_.isNull()) spare_ = std::move(shown);
  }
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

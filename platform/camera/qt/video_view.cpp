/*
 * Paints a camera picture centred over the panel it covers, with grey text while no frame is held
 * and a notice bar along the bottom. setFrame and setNotice store what to show and ask for a
 * repaint; paintEvent reads it later and places the picture through frameRect. The panel's resize
 * events, seen in eventFilter, keep the view as large as the panel.
 */
#include "platform/camera/qt/video_view.h"

#include <QEvent>
#include <QPainter>

namespace quillo::camera {

VideoView::VideoView(QWidget* panel) : QWidget(panel) {
  setObjectName("cameraVideoView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Keys and clicks belong to the program's window, not to the picture.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(panel->rect());
  // The panel does not resize its children by itself, so the view watches it for resizes.
  panel->installEventFilter(this);
  show();
}

QSize VideoView::fittedSize(QSize source, QSize view) {
  return source == view ? source : source.scaled(view, Qt::KeepAspectRatio);
}

QImage VideoView::setFrame(QImage frame, QSize source) {
  source_ = source.isEmpty() ? frame.size() : source;
  QImage before = std::exchange(frame_, std::move(frame));
  update();
  return before;
}

void VideoView::setNotice(const QString& notice) {
  if (notice == notice_) return;
  notice_ = notice;
  update();
}

QRect VideoView::frameRect() const {
  if (frame_.isNull()) return {};
  // Fitted from the camera's size, not the stored frame's: 640x480 in a 1920x1080 view gives
  // 1440x1080 with its corner at (240, 0).
  const QSize size = fittedSize(source_, this->size());
  const QPoint corner((width() - size.width()) / 2,
                      (height() - size.height()) / 2);
  return {corner, size};
}

bool VideoView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return false;
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // With WA_OpaquePaintEvent Qt clears nothing beforehand, so the bars beside the picture need
  // this fill.
  painter.fillRect(rect(), Qt::black);
  if (frame_.isNull()) {
    painter.setPen(Qt::gray);
    painter.drawText(rect(), Qt::AlignCenter, tr("No video"));
  } else {
    const QRect target = frameRect();
    if (target.size() == frame_.size()) {
      painter.drawImage(target.topLeft(), frame_);
    } else {
      // Only until a frame scaled for the view's new size comes.
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, frame_);
    }
  }
  if (!notice_.isEmpty()) {
    const QRect bar(0, height() - 2 * fontMetrics().height(), width(),
                    2 * fontMetrics().height());
    painter.fillRect(bar, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(bar, Qt::AlignCenter, notice_);
  }
}

}  // namespace quillo::camera

#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace quillo::camera {

// Paints the latest frame into the video panel: scaled to fit with its
// aspect kept, 1:1 when the sizes match, a placeholder before any frame
// and a short notice over the picture when there is one. Fills its parent.
class VideoView final : public QWidget {
 public:
  explicit VideoView(QWidget* panel);

  void setFrame(QImage frame);
  void setNotice(const QString& notice);
  const QImage& frame() const { return frame_; }
  const QString& notice() const { return notice_; }
  // Where the frame lands in the view.
  QRect frameRect() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage frame_;
  QString notice_;
};

}  // namespace quillo::camera

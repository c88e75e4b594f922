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

  // The size a frame of `source` pixels takes in a view of `view` pixels.
  static QSize fittedSize(QSize source, QSize view);

  // frame: the picture of a camera frame of `source` pixels, already scaled
  // to fit when it has the fitted size, else scaled as it is painted.
  // Gives back the frame shown before.
  QImage setFrame(QImage frame, QSize source = {});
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
  QSize source_;
  QString notice_;
};

}  // namespace quillo::camera

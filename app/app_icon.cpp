/*
 * Paints the icon from vector shapes in 64-unit coordinates, so one set of numbers serves whatever
 * pixel size is asked for, then gathers seven renderings into a QIcon.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace quillo {

QImage drawQuilloIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);  // drawn on a 64-unit square
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2b, 0x34, 0x40));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  p.setBrush(QColor(0x4a, 0x55, 0x62));
  p.drawRoundedRect(QRectF(6, 6, 52, 52), 7, 7);
  // Pen widths scale too: 1.5 units come to 0.375 pixels at size 16 and 6 at 256.
  p.setPen(QPen(QColor(0x2f, 0x6b, 0xff), 1.5));
  p.drawLine(QPointF(6, 32), QPointF(58, 32));
  p.setPen(QPen(QColor(0x00, 0xe5, 0xff), 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(11, 16, 44, 32));
  // Symmetric about the middle line y = 32: shaft 27 to 37, head 19 to 45.
  QPainterPath arrow;
  arrow.moveTo(15, 27);
  arrow.lineTo(35, 27);
  arrow.lineTo(35, 19);
  arrow.lineTo(52, 32);
  arrow.lineTo(35, 45);
  arrow.lineTo(35, 37);
  arrow.lineTo(15, 37);
  arrow.closeSubpath();
  // Otherwise the cyan pen would outline the arrow.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x00, 0xe0, 0x00));
  p.drawPath(arrow);
  return icon;
}

QIcon quilloIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap::fromImage(drawQuilloIcon(size)));
  }
  return icon;
}

}  // namespace quillo

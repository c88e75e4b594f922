/*
 * Limits the size first, so that the moves after it can bring both edges of each axis inside.
 */
#include "app/screen_fit.h"

namespace quillo {

QRect fitOnScreen(const QRect& frame, const QRect& available) {
  if (available.isEmpty()) return frame;
  QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
  // With x 1500, width 640 and an area ending at 1919, the left edge becomes 1280.
  if (fitted.right() > available.right()) fitted.moveRight(available.right());
  if (fitted.bottom() > available.bottom()) fitted.moveBottom(available.bottom());
  if (fitted.left() < available.left()) fitted.moveLeft(available.left());
  if (fitted.top() < available.top()) fitted.moveTop(available.top());
  return fitted;
}

}  // namespace quillo

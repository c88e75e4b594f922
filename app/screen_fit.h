#pragma once

#include <QRect>

namespace quillo {

// Where a window's frame goes so that all of it lies in the screen's
// available area: unchanged where it fits, otherwise moved in by the least
// distance, and shrunk only where it is larger than the area.
QRect fitOnScreen(const QRect& frame, const QRect& available);

}  // namespace quillo

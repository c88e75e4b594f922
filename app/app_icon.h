#pragma once

#include <QIcon>
#include <QImage>

namespace quillo {

// Quillo's icon, a match as the program marks one: the green arrow in its
// cyan box over the blue middle line. Drawn, not loaded, so the window
// needs no picture file or image plugin; the installed icons are drawn by
// the same code at build time.
QImage drawQuilloIcon(int size);

// The icon at the sizes window lists and task bars ask for.
QIcon quilloIcon();

}  // namespace quillo

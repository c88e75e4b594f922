// Draws Quillo's icon into FOLDER/NxN/apps/quillo.png for the icon theme's
// sizes, at build time.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/app_icon.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon FOLDER\n");
    return 2;
  }
  // Painting into images needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    if (!QDir().mkpath(folder) ||
        !quillo::drawQuilloIcon(size).save(folder + QStringLiteral("/quillo.png"))) {
      std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}

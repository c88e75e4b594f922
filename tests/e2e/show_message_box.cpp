// Shows one of the program's message boxes with a given text, for the
// end-to-end tests to compare the program's boxes with: same code, same
// screen, so the same pixels when the text is the same.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/message_boxes.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 3 || (std::strcmp(argv[1], "error") != 0 &&
                    std::strcmp(argv[1], "information") != 0)) {
    std::fprintf(stderr, "usage: show_message_box error|information TEXT\n");
    return 2;
  }
  quillo::QtMessageBoxes boxes;
  const QString text = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(argv[1], "error") == 0) {
    boxes.error(text);
  } else {
    boxes.information(text);
  }
  return 0;
}

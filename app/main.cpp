#include <QApplication>

#include "app/message_boxes.h"
#include "app/program.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  quillo::QtMessageBoxes boxes;
  return quillo::runProgram(boxes);
}

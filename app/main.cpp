#include "app/application.h"
#include "app/message_boxes.h"
#include "app/program.h"

int main(int argc, char* argv[]) {
  quillo::QtMessageBoxes boxes;
  quillo::Application app(argc, argv, boxes);
  return quillo::runProgram(boxes);
}

#include "app/application.h"
#include "app/message_boxes.h"
#include "app/program.h"

int main(int, char* argv[]) {
  // The program takes no arguments: Qt gets the program's name alone, so
  // none of its own options (-qwindowtitle, -reverse, …) changes the window.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  quillo::QtMessageBoxes boxes;
  quillo::Application app(qtArgc, qtArgv, boxes);
  return quillo::runProgram(boxes);
}

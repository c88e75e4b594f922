#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/application.h"
#include "app/message_boxes.h"
#include "app/program.h"

namespace {

// While Qt starts: a display it cannot reach ends the program with a plain
// message and status 1, instead of Qt's advice to reinstall and an abort.
bool noDisplay = false;
QtMessageHandler qtHandler = nullptr;

void startUpMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("could not connect to display"))) {
    noDisplay = true;
    return;
  }
  if (noDisplay && type != QtFatalMsg) return;  // Qt's guesses at the cause
  if (type == QtFatalMsg && noDisplay) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      std::fprintf(stderr, "quillo: cannot open the display: DISPLAY is not set\n");
    } else {
      std::fprintf(stderr, "quillo: cannot open the display \"%s\"\n", display);
    }
    std::fflush(stderr);
    ::_exit(1);
  }
  if (qtHandler) qtHandler(type, context, text);
}

}  // namespace

int main(int, char* argv[]) {
  // The program takes no arguments: Qt gets the program's name alone, so
  // none of its own options (-qwindowtitle, -reverse, …) changes the window.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  quillo::QtMessageBoxes boxes;
  qtHandler = qInstallMessageHandler(&startUpMessage);
  quillo::Application app(qtArgc, qtArgv, boxes);
  qInstallMessageHandler(qtHandler);
  return quillo::runProgram(boxes);
}

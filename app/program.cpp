#include "app/program.h"

#include <QApplication>
#include <utility>

#include "app/application.h"
#include "app/tfrm_vistrel.h"

namespace quillo {

int runProgram(MessageBoxes& boxes, StartUpSteps steps) {
  // The window quits the loop itself when closed; message boxes closing
  // before it is shown must not.
  QApplication::setQuitOnLastWindowClosed(false);
  TfrmVistrel form(boxes, std::move(steps));
  bool created = true;
  try {
    created = form.FormCreate();
  } catch (...) {
    // As for any handler: say what went wrong, and the program goes on.
    showEscapedError(boxes);
  }
  if (!created) {
    form.shutDown();
    return form.exitStatus();
  }
  form.show();
  const int status = QApplication::exec();
  form.shutDown();
  return status;
}

}  // namespace quillo

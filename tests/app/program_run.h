#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "app/program.h"
#include "app/tfrm_vistrel.h"

namespace quillo::testing {

// The program's main window once it exists; null before and after.
inline TfrmVistrel* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("frmVistrel")) return static_cast<TfrmVistrel*>(w);
  return nullptr;
}

// Runs the program proper and runs action once its window is active; gives
// the exit status, 98 when the window never came and 99 when the program
// hung.
inline int runProgramWith(MessageBoxes& boxes, StartUpSteps steps,
                          std::function<void(TfrmVistrel&)> action) {
  QTimer::singleShot(0, [action] {
    TfrmVistrel* w = mainWindow();
    if (w == nullptr || !QTest::qWaitForWindowActive(w)) {
      QCoreApplication::exit(98);
      return;
    }
    action(*w);
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  return runProgram(boxes, std::move(steps));
}

}  // namespace quillo::testing

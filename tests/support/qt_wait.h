#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

#include "tests/support/wait.h"

namespace quillo::testing {

// waitFor on the GUI thread, handling Qt's events while it waits.
template <typename Done>
bool waitWithEvents(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return waitFor(done, limit,
                 [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

// Runs act on the next modal dialog once it is up, as a user would.
inline void whenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(modal);
    }
  });
  timer->start();
}

}  // namespace quillo::testing

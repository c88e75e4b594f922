#pragma once

#include <QCoreApplication>

#include "tests/support/wait.h"

namespace quillo::testing {

// waitFor on the GUI thread, handling Qt's events while it waits.
template <typename Done>
bool waitWithEvents(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return waitFor(done, limit,
                 [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

}  // namespace quillo::testing

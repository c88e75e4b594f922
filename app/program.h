#pragma once

#include "app/tfrm_vistrel.h"

namespace quillo {

// Creates the main window, runs its start-up and the message loop, and
// destroys the window; gives the process's exit status. Needs a
// QApplication.
int runProgram(MessageBoxes& boxes, StartUpSteps steps = StartUpSteps::real());

}  // namespace quillo

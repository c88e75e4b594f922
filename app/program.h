#pragma once

#include "app/start_up_steps.h"

namespace quillo {

class MessageBoxes;

// Creates the main window, runs its start-up and the message loop, and
// destroys the window; gives the process's exit status. Needs a
// QApplication.
int runProgram(MessageBoxes& boxes, StartUpSteps steps = StartUpSteps::real());

}  // namespace quillo

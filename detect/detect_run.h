#pragma once

#include "detect/detect_options.h"

namespace quillo::detect {

// Runs quillo-detect with parsed options; gives the exit status.
int runDetect(const DetectOptions& options);

}  // namespace quillo::detect

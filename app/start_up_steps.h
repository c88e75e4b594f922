#pragma once

#include <functional>

#include "recognition/template_loader.h"

namespace quillo {

// The recognition step of start-up (thresholds, then template), as a value
// so that tests can watch when it runs and make the template fail; the
// program uses the real one.
struct StartUpSteps {
  std::function<TemplateStatus()> prepareRecognition;

  static StartUpSteps real();
};

}  // namespace quillo

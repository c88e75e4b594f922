#pragma once

#include <functional>

#include "recognition/shape_detector.h"

namespace quillo {

// The recognition steps of start-up, as values so that tests can watch
// their order and make the template fail; the program uses the real ones.
struct StartUpSteps {
  std::function<void()> initColorThresholds;
  std::function<TemplateStatus()> loadTemplate;

  static StartUpSteps real();
};

}  // namespace quillo

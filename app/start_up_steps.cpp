/*
 * Binds the start-up step to PrepareRecognition without running it here.
 */
#include "app/start_up_steps.h"

#include "recognition/entry_points.h"

namespace quillo {

StartUpSteps StartUpSteps::real() {
  return {PrepareRecognition};
}

}  // namespace quillo

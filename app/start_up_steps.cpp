#include "app/start_up_steps.h"

#include "recognition/colour_blobs.h"

namespace quillo {

StartUpSteps StartUpSteps::real() {
  return {InitColorThresholds, LoadTemplate};
}

}  // namespace quillo

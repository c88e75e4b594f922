#pragma once

// Fixing a camera's automatic exposure, white balance and gain once they
// have settled, as colour tracking needs: a colour box taught in one light
// holds only while the camera does not correct the picture by itself.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/camera/core/camera_controls.h"

namespace quillo::detect {

struct CameraLock {
  std::vector<std::string> held;  // "gain 37" for each value fixed
  std::string problem;            // empty when it went as it should
  std::string notice;             // why nothing was locked, when nothing needed it
  bool settled = false;           // the values stopped changing before the limit
};

// Settling: the governed values are read every kLockPoll; they have
// settled once unchanged for kLockSteady, and are fixed as they are after
// kLockLimit in any case (some cameras never stop adjusting).
inline constexpr std::chrono::milliseconds kLockPoll{100};
inline constexpr std::chrono::milliseconds kLockSteady{1000};
inline constexpr std::chrono::milliseconds kLockLimit{5000};

// Waits for the camera to settle while it captures, then switches its
// automatic controls that are on to manual (the entry the kernel names
// manual for a menu) and writes back the values they had reached. Controls
// already manual are left as they are. wait(d) sleeps for d; false ends the
// wait early (the run is ending).
CameraLock lockCamera(camera::CameraControls& controls,
                      const std::function<bool(std::chrono::milliseconds)>& wait);

}  // namespace quillo::detect

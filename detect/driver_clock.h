#pragma once

#include <cstdint>
#include <optional>

#include "platform/camera/core/camera_source.h"

namespace quillo::detect {

// A camera's frames as its lines tell them: seconds since the first frame
// by the driver's own clock, and how many frames the driver dropped, from
// the gaps in its count. The count starts again when the camera is opened
// again (after an unplug or a broken stream).
class DriverClock {
 public:
  struct Told {
    double time = 0;             // seconds since the first frame
    std::int64_t sequence = -1;  // the driver's count
    long driverDropped = 0;      // so far
  };
  Told next(const camera::FrameStamp& stamp);
  void reopened() { last_.reset(); }
  // A moment of the monotonic clock as a line's time: seconds since the
  // first frame (0 before it).
  double since(double monotonic) const { return first_ && monotonic > *first_ ? monotonic - *first_ : 0; }

 private:
  std::optional<double> first_;
  std::optional<std::int64_t> last_;
  long dropped_ = 0;
};

}  // namespace quillo::detect

#include "detect/driver_clock.h"

#include <algorithm>

namespace quillo::detect {

DriverClock::Told DriverClock::next(const camera::FrameStamp& stamp) {
  if (!first_) first_ = stamp.time;
  // A count that goes back is a stream begun again, whether or not we saw
  // the reopen; its first frame tells no gap.
  if (last_ && stamp.sequence > *last_) dropped_ += long(stamp.sequence - *last_ - 1);
  last_ = stamp.sequence;
  return {std::max(0.0, stamp.time - *first_), stamp.sequence, dropped_};
}

}  // namespace quillo::detect

#pragma once

#include <cstdint>
#include <vector>

namespace quillo::camera {

// A frame size, or a stepwise range of sizes, as a driver offers it.
struct SizeOffer {
  int minWidth = 0, maxWidth = 0, stepWidth = 1;
  int minHeight = 0, maxHeight = 0, stepHeight = 1;

  static SizeOffer discrete(int width, int height) {
    return {width, width, 1, height, height, 1};
  }
};

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// Seconds per frame, as V4L2 counts frame rates.
struct Fraction {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  bool operator==(const Fraction&) const = default;
  double fps() const {
    return numerator == 0 ? 0.0 : double(denominator) / numerator;
  }
};

// A frame interval, or a stepwise range of them (min is the fastest).
struct IntervalOffer {
  Fraction min, max, step;
  static IntervalOffer discrete(Fraction interval) {
    return {interval, interval, {}};
  }
};

// The requested size when offered, else the offered size nearest to it
// (least total difference in width and height; the larger on a tie).
// {0, 0} when nothing is offered.
FrameSize chooseFrameSize(const std::vector<SizeOffer>& offers,
                          FrameSize requested);

// The offered interval whose rate is nearest the requested rate; with no
// offers, the requested rate itself.
Fraction chooseFrameInterval(const std::vector<IntervalOffer>& offers,
                             double fps);

}  // namespace quillo::camera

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

// The sizes offered inside a driver's size range and below a file's own
// size, largest first; and the frame rates offered likewise.
inline constexpr FrameSize commonFrameSizes[] = {{3840, 2160}, {1920, 1080}, {1280, 720},
                                                 {800, 600},   {640, 480},   {320, 240}};
inline constexpr double commonFrameRates[] = {60, 30, 25, 20, 15, 10, 5};

// The requested size when offered, else the offered size nearest to it
// (least total difference in width and height). On a tie the larger, then
// the wider: more picture rather than less, and the same whatever order a
// driver lists its sizes in. {0, 0} when nothing is offered.
FrameSize chooseFrameSize(const std::vector<SizeOffer>& offers,
                          FrameSize requested);

// The offered interval whose rate is nearest the requested rate; with no
// offers, the requested rate itself.
Fraction chooseFrameInterval(const std::vector<IntervalOffer>& offers,
                             double fps);

// The index of the rate nearest fps, the first of rates as near; -1 when
// there are none. The rule chooseFrameInterval applies to what is offered.
int nearestRate(const std::vector<double>& rates, double fps);

}  // namespace quillo::camera

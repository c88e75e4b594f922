#include "detect/core/shape_heading.h"

#include <cmath>
#include <numbers>

namespace quillo::detect {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// Into [0, period), to a tenth of a degree: pixels carry no more.
double wrapped(double degrees, double period) {
  double d = std::nearbyint(std::fmod(degrees, period) * 10.0) / 10.0;
  if (d < 0) d += period;
  if (d >= period) d -= period;
  return d == 0 ? 0.0 : d;  // never -0
}

}  // namespace

ShapeHeading shapeHeadingOf(const cv::Moments& m) {
  ShapeHeading h;
  const double spread = m.mu20 + m.mu02;
  if (!(m.m00 > 0 && spread > 0)) return h;
  const double diff = m.mu20 - m.mu02;
  if (std::hypot(diff, 2 * m.mu11) < kAxisTolerance * spread) return h;
  // The axis in picture coordinates, where y runs down.
  const double phi = 0.5 * std::atan2(2 * m.mu11, diff);
  h.axisDegrees = wrapped(-phi * kDegrees, 180.0);

  const double c = std::cos(phi), s = std::sin(phi);
  const double along2 = c * c * m.mu20 + 2 * c * s * m.mu11 + s * s * m.mu02;
  const double along3 = c * c * c * m.mu30 + 3 * c * c * s * m.mu21 + 3 * c * s * s * m.mu12 +
                        s * s * s * m.mu03;
  // Skewness along the axis: its third moment in units of its spread.
  const double skew = along3 * std::sqrt(m.m00) / std::pow(along2, 1.5);
  if (!(std::abs(skew) >= kSenseTolerance)) return h;
  const double heading = skew > 0 ? phi : phi + std::numbers::pi;
  h.headingDegrees = wrapped(-heading * kDegrees, 360.0);
  return h;
}

double turnBetween(double templateHeading, double matchHeading) {
  return wrapped(matchHeading - templateHeading, 360.0);
}

}  // namespace quillo::detect

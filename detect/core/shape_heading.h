#pragma once

#include <optional>

#include <opencv2/imgproc.hpp>

namespace quillo::detect {

// A shape's principal axis and its sense, from its central moments, as
// angles counter-clockwise on screen (y runs down in the picture).
struct ShapeHeading {
  // The axis, in [0, 180); none when no axis stands out (mu20 ~ mu02 and
  // mu11 ~ 0, as for a disc or a square).
  std::optional<double> axisDegrees;
  // The axis with its sense, in [0, 360): towards the side the third-order
  // moment along the axis leans to; none without an axis, or when that
  // moment is about 0 (a shape that a half turn maps onto itself).
  std::optional<double> headingDegrees;
};

// Below these the axis and the sense count as absent: the spread of the
// second-order moments over their sum, and the skewness along the axis.
inline constexpr double kAxisTolerance = 0.02;
inline constexpr double kSenseTolerance = 0.04;

ShapeHeading shapeHeadingOf(const cv::Moments& binary);

// The turn that takes a heading of the template onto one of a match,
// counter-clockwise, in [0, 360).
double turnBetween(double templateHeading, double matchHeading);

}  // namespace quillo::detect

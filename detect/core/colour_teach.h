#pragma once

// Teaching the colour box from a picture: the box that takes in one region
// and as little else as it can.

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/core/colour_box.h"

namespace quillo::detect {

// Above this share of the rest of the picture the box is said to be wide:
// the region's colour is not set apart from its surroundings.
inline constexpr double kWideShare = 0.02;

struct TaughtColour {
  bool ok = false;
  std::string problem;    // why nothing was taught, for the user
  ColourBox box;
  cv::Rect region;        // the taught region's bounding box
  long regionPixels = 0;
  double restShare = 0;   // of the pixels outside the region, the share inside the box
  bool wide() const { return restShare > kWideShare; }
};

// bgr: an 8-bit 3-channel picture, as a camera gives it; it is smoothed as
// the frame pass smooths before anything is measured. at: a pixel of the
// region to teach; without it, the largest red region, split from redder-
// than-red surroundings (cardboard, wood, skin) where its reds stand apart.
TaughtColour teachColour(const cv::Mat& bgr, std::optional<cv::Point> at);

// What --teach-colour prints: the option on the first line, then the
// region and the share.
std::string taughtColourText(const TaughtColour& taught);

// --teach-colour: teaches from the picture file and prints the text on
// stdout; messages and the warning go to stderr, prefixed with the
// program's name. Gives the exit status: 0, 1 for an unusable picture or
// no region, 3 when the box is wide.
int runTeachColour(const std::string& picture, std::optional<cv::Point> at, const char* program);

}  // namespace quillo::detect

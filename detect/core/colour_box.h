#pragma once

// The colour box quillo-detect labels regions with: a plain value, so a
// run can swap it between frames.

#include <array>
#include <optional>
#include <string>

#include "platform/runlength/run_length.h"

namespace quillo::detect {

// Inclusive bounds of Y, Cr and Cb, in that order, each in 0..255.
struct ColourBox {
  std::array<int, 3> low{};
  std::array<int, 3> high{};
  bool operator==(const ColourBox&) const = default;
};

// The window's own box.
ColourBox windowColourBox();

// "Y=15-255,Cr=140-255,Cb=60-120". Channels are named in any order and any
// case; a channel left out keeps the window's bounds. Gives nullopt and a
// message for the user when the text is not such a box.
std::optional<ColourBox> parseColourBox(const std::string& text, std::string& problem);

// The text parseColourBox reads back as the same box.
std::string colourBoxText(const ColourBox& box);

// The threshold table the frame pass encodes runs with.
void fillThresholdTable(const ColourBox& box, ThresholdTable& table);

// Whether a YCrCb pixel lies inside.
inline bool insideBox(const ColourBox& box, const unsigned char* ycrcb) {
  for (int c = 0; c < 3; ++c)
    if (ycrcb[c] < box.low[c] || ycrcb[c] > box.high[c]) return false;
  return true;
}

}  // namespace quillo::detect

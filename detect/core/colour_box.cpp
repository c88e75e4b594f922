#include "detect/core/colour_box.h"

#include <cctype>
#include <cstdlib>

#include "recognition/color_blobs.h"

namespace quillo::detect {
namespace {

constexpr const char* kNames[3] = {"Y", "Cr", "Cb"};

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<int> byteValue(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const int value = std::atoi(text.c_str());
  if (value > 255) return std::nullopt;
  return value;
}

}  // namespace

ColourBox windowColourBox() {
  ColourBox box;
  for (int c = 0; c < 3; ++c) {
    box.low[c] = DefaultThresholds[2 * c];
    box.high[c] = DefaultThresholds[2 * c + 1];
  }
  return box;
}

std::optional<ColourBox> parseColourBox(const std::string& text, std::string& problem) {
  const std::string example = ", such as Y=15-255,Cr=140-255,Cb=60-120";
  ColourBox box = windowColourBox();
  bool seen[3] = {false, false, false};
  std::size_t start = 0;
  if (text.empty()) {
    problem = "no channel given" + example;
    return std::nullopt;
  }
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    const std::size_t equals = part.find('=');
    const std::size_t dash = part.find('-', equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || dash == std::string::npos) {
      problem = "'" + part + "' is not CHANNEL=LOW-HIGH" + example;
      return std::nullopt;
    }
    const std::string name = lower(part.substr(0, equals));
    int channel = -1;
    for (int c = 0; c < 3; ++c)
      if (name == lower(kNames[c])) channel = c;
    if (channel < 0) {
      problem = "'" + part.substr(0, equals) + "' is not a channel: Y, Cr or Cb";
      return std::nullopt;
    }
    if (seen[channel]) {
      problem = std::string(kNames[channel]) + " is given twice";
      return std::nullopt;
    }
    seen[channel] = true;
    const auto low = byteValue(part.substr(equals + 1, dash - equals - 1));
    const auto high = byteValue(part.substr(dash + 1));
    if (!low || !high) {
      problem = "'" + part + "': the bounds are whole numbers from 0 to 255";
      return std::nullopt;
    }
    if (*low > *high) {
      problem = "'" + part + "': the lower bound is above the upper one";
      return std::nullopt;
    }
    box.low[channel] = *low;
    box.high[channel] = *high;
  }
  return box;
}

std::string colourBoxText(const ColourBox& box) {
  std::string text;
  for (int c = 0; c < 3; ++c)
    text += (c ? "," : "") + std::string(kNames[c]) + "=" + std::to_string(box.low[c]) + "-" +
            std::to_string(box.high[c]);
  return text;
}

void fillThresholdTable(const ColourBox& box, ThresholdTable& table) {
  table = ThresholdTable{};
  for (int c = 0; c < 3; ++c) {
    table.values[2 * c] = box.low[c];
    table.values[2 * c + 1] = box.high[c];
  }
  table.count = 6;
}

}  // namespace quillo::detect

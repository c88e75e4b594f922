#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillo::camera {

// Every descriptor we open on a capture node, for streaming or questions.
constexpr int deviceOpenFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC;

// A V4L2 argument struct cleared as the API asks, reserved fields too.
template <typename T>
T zeroed() {
  T value;
  std::memset(&value, 0, sizeof value);
  return value;
}

// A name out of one of V4L2's fixed char arrays, which need not end in 0.
template <std::size_t N>
std::string fixedText(const std::uint8_t (&chars)[N]) {
  const auto* text = reinterpret_cast<const char*>(chars);
  return std::string(text, strnlen(text, N));
}

inline std::string fourccText(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += char((fourcc >> (8 * i)) & 0xff);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace quillo::camera

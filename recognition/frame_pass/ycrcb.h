/*
 * Converts one BGR pixel to YCrCb in integer arithmetic, luma first because both chroma channels
 * are scaled differences from its rounded value.
 */
#pragma once

#include <cstdint>

namespace quillo {

// cv::cvtColor(COLOR_BGR2YCrCb) for 8-bit pixels, bit for bit: OpenCV's
// 14-bit fixed-point weights, rounding by adding half before the shift.
struct YCrCbWeights {
  static constexpr int kShift = 14;
  static constexpr int kHalf = 1 << (kShift - 1);
  // The three luma weights sum to 16384, exactly 1 << kShift, so grey keeps its value and y stays
  // within 0..255.
  static constexpr int kBlue = 1868;   // 0.114
  static constexpr int kGreen = 9617;  // 0.587
  static constexpr int kRed = 4899;    // 0.299
  static constexpr int kCr = 11682;    // 0.713
  static constexpr int kCb = 9241;     // 0.564
  static constexpr int kOffset = 128 << kShift;
};

inline std::uint8_t saturateByte(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void yCrCbOf(const std::uint8_t* bgr, std::uint8_t* out) {
  using W = YCrCbWeights;
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  const int y = (b * W::kBlue + g * W::kGreen + r * W::kRed + W::kHalf) >> W::kShift;
  out[0] = saturateByte(y);
  // Pure red gives y = 76, then (179 * kCr + kOffset + kHalf) >> 14 = 256, which must saturate to
  // 255.
  out[1] = saturateByte(((r - y) * W::kCr + W::kOffset + W::kHalf) >> W::kShift);
  out[2] = saturateByte(((b - y) * W::kCb + W::kOffset + W::kHalf) >> W::kShift);
}

}  // namespace quillo

#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace quillo::testing {

inline std::uint32_t pngCrc(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header claims another size, with a correct checksum so
// a decoder believes it; its pixel data stays that of a 4 x 4 picture.
inline std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(".png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)), bytes);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = std::uint8_t(width >> (24 - 8 * i));
    bytes[20 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = pngCrc(&bytes[12], 17);  // chunk type and header data
  for (int i = 0; i < 4; ++i) bytes[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  return bytes;
}

// The first 128 + 4 bytes of a DICOM file and a few of its first element.
inline std::vector<std::uint8_t> cutDicom() {
  std::vector<std::uint8_t> bytes(128, 0);
  for (const char c : {'D', 'I', 'C', 'M', '\x02', '\0', '\0', '\0', 'U', 'L', '\x04', '\0'})
    bytes.push_back(std::uint8_t(c));
  return bytes;
}

}  // namespace quillo::testing

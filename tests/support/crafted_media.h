#pragma once

// Containers built byte by byte for the file camera's gate: each declares
// a size of our choosing.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/crafted_jpeg.h"

namespace quillo::testing {


// One EBML element; sizes always in 8 bytes, which every reader takes.
inline Bytes ebml(std::uint32_t id, const Bytes& data) {
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) != 0) out.push_back(std::uint8_t(id >> shift));
  out.push_back(0x01);
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(std::uint8_t(data.size() >> shift));
  append(out, data);
  return out;
}

inline Bytes ebmlUint(std::uint32_t id, std::uint32_t value) {
  return ebml(id, {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                   std::uint8_t(value)});
}

inline Bytes ebmlText(std::uint32_t id, const std::string& text) {
  return ebml(id, Bytes(text.begin(), text.end()));
}

inline Bytes ebmlFloat(std::uint32_t id, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  Bytes data;
  for (int shift = 56; shift >= 0; shift -= 8) data.push_back(std::uint8_t(bits >> shift));
  return ebml(id, data);
}

// A Matroska file with one MJPEG track declaring `declared`, whose frames
// (JPEGs of `frameSize`, frame i in clipColour-like grey 10 * i) come at the
// given times in milliseconds: uneven times make a variable-rate clip.
inline Bytes matroskaMjpeg(cv::Size declared, cv::Size frameSize, const std::vector<int>& timesMs,
                           double durationMs) {
  Bytes out = ebml(0x1A45DFA3, [] {
    Bytes h;
    append(h, ebmlUint(0x4286, 1));
    append(h, ebmlUint(0x42F7, 1));
    append(h, ebmlUint(0x42F2, 4));
    append(h, ebmlUint(0x42F3, 8));
    append(h, ebmlText(0x4282, "matroska"));
    append(h, ebmlUint(0x4287, 4));
    append(h, ebmlUint(0x4285, 2));
    return h;
  }());
  Bytes info;
  append(info, ebmlUint(0x2AD7B1, 1000000));  // timestamps in milliseconds
  append(info, ebmlFloat(0x4489, durationMs));
  append(info, ebmlText(0x4D80, "quillo test"));
  append(info, ebmlText(0x5741, "quillo test"));
  Bytes video;
  append(video, ebmlUint(0xB0, std::uint32_t(declared.width)));
  append(video, ebmlUint(0xBA, std::uint32_t(declared.height)));
  Bytes track;
  append(track, ebmlUint(0xD7, 1));
  append(track, ebmlUint(0x73C5, 1));
  append(track, ebmlUint(0x83, 1));
  append(track, ebmlText(0x86, "V_MJPEG"));
  append(track, ebml(0xE0, video));
  Bytes cluster = ebmlUint(0xE7, 0);
  for (std::size_t i = 0; i < timesMs.size(); ++i) {
    Bytes jpeg;
    cv::imencode(".jpg", cv::Mat(frameSize, CV_8UC3, cv::Scalar::all(double(10 * i % 250))), jpeg);
    Bytes block{0x81, std::uint8_t(timesMs[i] >> 8), std::uint8_t(timesMs[i]), 0x80};
    append(block, jpeg);
    append(cluster, ebml(0xA3, block));
  }
  Bytes segment = ebml(0x1549A966, info);
  append(segment, ebml(0x1654AE6B, ebml(0xAE, track)));
  append(segment, ebml(0x1F43B675, cluster));
  append(out, ebml(0x18538067, segment));
  return out;
}

inline std::size_t find(const Bytes& bytes, const char* text, std::size_t from = 0) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = from; i + n <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], text, n) == 0) return i;
  return std::string::npos;
}

inline void putLittle32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

inline void putBig(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = std::uint8_t(v >> (8 * (bytes - 1 - i)));
}

// An AVI whose main and stream headers are made to declare another size.
inline Bytes aviDeclaring(Bytes avi, cv::Size size) {
  const std::size_t avih = find(avi, "avih") + 8;
  putLittle32(avi, avih + 32, std::uint32_t(size.width));
  putLittle32(avi, avih + 36, std::uint32_t(size.height));
  const std::size_t strf = find(avi, "strf") + 8;
  putLittle32(avi, strf + 4, std::uint32_t(size.width));
  putLittle32(avi, strf + 8, std::uint32_t(size.height));
  return avi;
}

// An MP4 whose track header and sample entry are made to declare another size.
inline Bytes mp4Declaring(Bytes mp4, cv::Size size, const char* codec) {
  const std::size_t tkhd = find(mp4, "tkhd") + 4;
  const std::size_t sizeAt = tkhd + (mp4[tkhd] == 1 ? 88 : 76);
  putBig(mp4, sizeAt, std::uint32_t(size.width) << 16, 4);
  putBig(mp4, sizeAt + 4, std::uint32_t(size.height) << 16, 4);
  const std::size_t entry = find(mp4, codec, find(mp4, "stsd")) - 4;
  putBig(mp4, entry + 32, std::uint32_t(size.width), 2);
  putBig(mp4, entry + 34, std::uint32_t(size.height), 2);
  return mp4;
}

}  // namespace quillo::testing

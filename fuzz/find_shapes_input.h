#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/byte_reader.h"

namespace quillo::fuzz {

// One case of the frame processing fuzz target: a frame and a template, both
// from the input. A frame is either raw BGR bytes or palette pixels blown up
// into blocks, which gives large red regions of arbitrary outline. Resized:
// a palette frame, then the same frame at another size.
//
// Frames stay small unless the input begins with the large tag and a
// checksum of the rest, which only the seed maker writes: most of a run's
// time would otherwise go into frames far larger than any fault needs, and
// larger frames reach new loop counts, so the fuzzer would keep them. A
// mutant of a large seed fails the checksum and is read as a small case.
struct FindShapesInput {
  enum Mode : uint8_t { Raw = 0, Palette = 1, Resized = 2 };

  int width = 0;
  int height = 0;
  Mode mode = Raw;
  int block = 1;  // palette pixels are block x block frame pixels
  int templateWidth = 1;
  int templateHeight = 1;
  std::vector<uint8_t> templatePixels;  // grey, tiled
  std::vector<uint8_t> pixels;          // BGR bytes or palette indices, tiled
  bool large = false;                   // sides up to kMaxLargeSide

  static constexpr int kMaxSide = 96;
  static constexpr int kMaxLargeSide = 400;
  static constexpr int kMaxTemplateSide = 64;
  static constexpr uint32_t kLargeTag = 0x4547524c;  // "LRGE"

  static FindShapesInput decode(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    FindShapesInput c;
    ByteReader tagged = in;
    const uint32_t tag = tagged.read<uint32_t>();
    const uint32_t sum = tagged.read<uint32_t>();
    if (tag == kLargeTag && sum == checksum(tagged.rest(), tagged.restSize())) {
      c.large = true;
      in = tagged;
    }
    const int most = c.large ? kMaxLargeSide : kMaxSide;
    c.width = in.read<uint16_t>() % (most + 1);
    c.height = in.read<uint16_t>() % (most + 1);
    c.mode = Mode(in.read<uint8_t>() % 3);
    c.block = 1 + in.read<uint8_t>() % 32;
    c.templateWidth = 1 + in.read<uint8_t>() % kMaxTemplateSide;
    c.templateHeight = 1 + in.read<uint8_t>() % kMaxTemplateSide;
    const size_t templateBytes = in.read<uint16_t>() % 4097;
    for (size_t i = 0; i < templateBytes; ++i) c.templatePixels.push_back(in.read<uint8_t>());
    c.pixels.assign(in.rest(), in.rest() + in.restSize());
    return c;
  }

  std::vector<uint8_t> encode() const {
    ByteWriter out;
    out.put<uint16_t>(width).put<uint16_t>(height).put<uint8_t>(mode).put<uint8_t>(block - 1);
    out.put<uint8_t>(templateWidth - 1).put<uint8_t>(templateHeight - 1);
    out.put<uint16_t>(templatePixels.size()).append(templatePixels);
    const std::vector<uint8_t>& rest = out.append(pixels).bytes();
    if (!large) return rest;
    ByteWriter tagged;
    tagged.put<uint32_t>(kLargeTag).put<uint32_t>(checksum(rest.data(), rest.size()));
    return tagged.append(rest).bytes();
  }

  // FNV-1a.
  static uint32_t checksum(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
  }
};

}  // namespace quillo::fuzz

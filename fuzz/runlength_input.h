#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/byte_reader.h"

namespace quillo::fuzz {

// One case of the run-length fuzz target: picture size, row padding,
// threshold slots and pixels, all from the input.
struct RunLengthInput {
  int width = 0;
  int height = 0;
  int padding = 0;                  // bytes past each row's pixels
  int count = 0;                    // the table's count, may be anything
  std::vector<int32_t> thresholds;  // up to 8 slots
  std::vector<uint8_t> pixels;      // tiled over the rows

  static constexpr int kMaxSide = 160;

  static RunLengthInput decode(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    RunLengthInput c;
    c.width = in.read<uint16_t>() % (kMaxSide + 1);
    c.height = in.read<uint16_t>() % (kMaxSide + 1);
    c.padding = in.read<uint8_t>() % 32;
    c.count = in.read<int8_t>();
    for (int i = 0; i < 8; ++i) c.thresholds.push_back(in.read<int16_t>());
    c.pixels.assign(in.rest(), in.rest() + in.restSize());
    return c;
  }

  std::vector<uint8_t> encode() const {
    ByteWriter out;
    out.put<uint16_t>(width).put<uint16_t>(height).put<uint8_t>(padding).put<int8_t>(count);
    for (int i = 0; i < 8; ++i) {
      out.put<int16_t>(i < int(thresholds.size()) ? thresholds[i] : 0);
    }
    return out.append(pixels).bytes();
  }
};

}  // namespace quillo::fuzz

#pragma once

#include <cstdint>
#include <vector>

namespace quillo::fuzz {

struct ReferenceBlob {
  int left, top, width, height, area;
  bool operator==(const ReferenceBlob&) const = default;
};

// The slow, obvious labelling the run-length library must agree with:
// 8-connected regions of set pixels, in raster order of their first pixel.
std::vector<ReferenceBlob> referenceBlobs(const std::vector<uint8_t>& mask,
                                          int width, int height);

}  // namespace quillo::fuzz

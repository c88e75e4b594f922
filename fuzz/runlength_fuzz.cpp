// The run-length library on pictures of any size, row stride, contents and
// threshold table; where the table is a proper box, its blobs must be those
// of a plain flood fill.
#include <algorithm>
#include <memory>

#include "fuzz/fuzz_require.h"
#include "fuzz/reference_blobs.h"
#include "fuzz/runlength_input.h"
#include "fuzz/tile.h"
#include "platform/runlength/run_length.h"

namespace quillo::fuzz {
namespace {

// The expected list: all blobs when they fit, else the kMaxBlobs largest
// (ties: earlier first pixel), in raster order.
std::vector<ReferenceBlob> expectedList(std::vector<ReferenceBlob> all) {
  if (all.size() <= size_t(kMaxBlobs)) return all;
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return all[a].area > all[b].area; });
  order.resize(kMaxBlobs);
  std::sort(order.begin(), order.end());
  std::vector<ReferenceBlob> kept;
  for (size_t i : order) kept.push_back(all[i]);
  return kept;
}

}  // namespace
}  // namespace quillo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillo;
  using namespace quillo::fuzz;
  const RunLengthInput c = RunLengthInput::decode(data, size);

  // Exactly the bytes a view of this size may touch, so any read past the
  // last pixel of the last row is caught.
  const size_t stride = size_t(c.width) * 3 + c.padding;
  const size_t bytes = c.height == 0 ? 0 : (c.height - 1) * stride + size_t(c.width) * 3;
  std::vector<uint8_t> buffer(bytes);
  tile(buffer.data(), bytes, c.pixels);

  auto table = std::make_unique<ThresholdTable>();
  for (size_t i = 0; i < c.thresholds.size(); ++i) table->values[i] = c.thresholds[i];
  table->count = c.count;

  const CamImageView view{buffer.data(), c.width, c.height, std::ptrdiff_t(stride)};
  RunLengthImage rle;
  camRLEAllocate(rle, (c.width * c.height + 8) / 16);
  const bool encoded = camRLEEncodeColor(view, rle, *table);
  auto blobs = std::make_unique<BlobList>();
  blobs->count = 0;
  const bool labelled = camRLELabeling(rle, *blobs);
  camRLEDeallocate(rle);

  QUILLO_FUZZ_REQUIRE(labelled == encoded);
  QUILLO_FUZZ_REQUIRE(blobs->count >= 0 && blobs->count <= kMaxBlobs);
  if (!encoded) {
    QUILLO_FUZZ_REQUIRE(blobs->count == 0);
    return 0;
  }

  std::vector<uint8_t> mask(size_t(c.width) * c.height, 0);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* p = buffer.data() + y * stride + x * 3;
      bool inside = true;
      for (int k = 0; k < 3; ++k) {
        inside = inside && p[k] >= table->values[2 * k] && p[k] <= table->values[2 * k + 1];
      }
      mask[size_t(y) * c.width + x] = inside;
    }
  }
  const std::vector<ReferenceBlob> expected = expectedList(referenceBlobs(mask, c.width, c.height));
  QUILLO_FUZZ_REQUIRE(blobs->count == int(expected.size()));
  for (int i = 0; i < blobs->count; ++i) {
    const BlobInfo& b = blobs->blobs[i];
    const ReferenceBlob got{b.left, b.top, b.width, b.height, b.area};
    QUILLO_FUZZ_REQUIRE(got == expected[size_t(i)]);
  }
  return 0;
}

#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo::bench {

// A textured BGR picture of the given size with `regions` red regions: copies
// of the template among red ellipses of many sizes.
cv::Mat scene(int width, int height, int regions);

// The sizes and region counts every benchmark runs over.
cv::Size sizeOf(int index);

}  // namespace quillo::bench

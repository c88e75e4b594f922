#pragma once

#include <benchmark/benchmark.h>

#include <opencv2/core/mat.hpp>

namespace quillo::bench {

// A textured BGR picture of the given size with `regions` red regions: copies
// of the template among red ellipses of many sizes.
cv::Mat scene(int width, int height, int regions);

// Frame size by index: 640x480, 1280x720, 1920x1080.
cv::Size sizeOf(int index);

// Every benchmark runs over each size with 0, 10 and 100 regions.
void scenes(benchmark::internal::Benchmark* b);

}  // namespace quillo::bench

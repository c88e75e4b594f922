// ProcessFrame against the plain OpenCV pipeline on the scenes that cost the
// detector most: dense speckle (a huge number of runs and blobs) and rings
// nested inside each other (every candidate's box holds all the inner ones).

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/recognition/bench_scenes.h"

namespace quillo::bench {
namespace {

// Arguments: rings (0 for the speckle scene), threads; at 1920x1080.
cv::Mat worstScene(const benchmark::State& state) {
  const int rings = static_cast<int>(state.range(0));
  return rings == 0 ? speckleScene(1920, 1080) : nestedRingsScene(1920, 1080, rings);
}


void worstCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rings", "threads"});
  const int machine = std::max(1, cv::getNumberOfCPUs());
  for (int rings : {0, 10, 30, 100})
    for (int threads : {1, 2, 4, 8})
      if (threads <= machine) b->Args({rings, threads});
  b->UseRealTime();
  b->Unit(benchmark::kMicrosecond);
}

void BM_WorstProcessFrame(benchmark::State& state) {
  const OpenCVThreads threads(state, 1);
  timeProcessFrame(state, worstScene(state));
}

void BM_WorstOpenCVPipeline(benchmark::State& state, int labelling) {
  const OpenCVThreads threads(state, 1);
  timeOpenCVPipeline(state, worstScene(state), labelling);
}


BENCHMARK(BM_WorstProcessFrame)->Apply(worstCases);
BENCHMARK_CAPTURE(BM_WorstOpenCVPipeline, default, cv::CCL_DEFAULT)->Apply(worstCases);
BENCHMARK_CAPTURE(BM_WorstOpenCVPipeline, grana, cv::CCL_GRANA)->Apply(worstCases);

}  // namespace
}  // namespace quillo::bench

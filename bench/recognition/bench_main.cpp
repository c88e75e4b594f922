#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include "recognition/entry_points.h"

// One thread for OpenCV, so both sides of every ratio run alike.
int main(int argc, char** argv) {
  cv::setNumThreads(1);
  if (!quillo::prepareRecognitionOrReport("recognition_bench")) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

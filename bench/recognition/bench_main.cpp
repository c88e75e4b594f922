#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include "recognition/colour_blobs.h"
#include "recognition/shape_detector.h"

// One thread for OpenCV, so both sides of every ratio run alike.
int main(int argc, char** argv) {
  cv::setNumThreads(1);
  quillo::InitColorThresholds();
  quillo::LoadTemplate();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <opencv2/core/utility.hpp>

#include "recognition/entry_points.h"

// One thread for OpenCV, so both sides of every ratio run alike. Shared by
// the benchmark programs whose scenes are drawn with the program's template.
int main(int argc, char** argv) {
  cv::setNumThreads(1);
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  if (!quillo::prepareRecognitionOrReport(program.c_str())) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

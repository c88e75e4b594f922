// What the service adds to each frame, against plain OpenCV doing the same
// pixel work: the display copy (BGR to a paintable QImage) and the file
// camera's frame (copy, or scale to the requested size).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/camera/core/file_source.h"
#include "platform/camera/qt/panel_renderer.h"

namespace quillo::camera {
namespace {

cv::Mat testPicture(cv::Size size) {
  cv::Mat picture(size, CV_8UC3);
  cv::randu(picture, 0, 256);
  return picture;
}

void BM_DisplayImage(benchmark::State& state) {
  const Image frame{testPicture({640, 480}), Origin::TopLeft};
  for (auto _ : state) benchmark::DoNotOptimize(toDisplayImage(frame));
}
BENCHMARK(BM_DisplayImage);

// Reference: the same conversion into a fresh cv::Mat.
void BM_DisplayImageOpenCv(benchmark::State& state) {
  const cv::Mat frame = testPicture({640, 480});
  for (auto _ : state) {
    cv::Mat target;
    cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(BM_DisplayImageOpenCv);

class StillFile {
 public:
  explicit StillFile(cv::Size size)
      : path_((std::filesystem::temp_directory_path() /
               ("quillo-bench-" + std::to_string(size.width) + ".png"))
                  .string()),
        picture_(testPicture(size)) {
    cv::imwrite(path_, picture_);
  }
  ~StillFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }
  const cv::Mat& picture() const { return picture_; }

 private:
  std::string path_;
  cv::Mat picture_;
};

// A file camera frame with pacing out of the way (a huge frame rate).
void fileFrame(benchmark::State& state, cv::Size fileSize) {
  const StillFile file(fileSize);
  FileSource source(file.path());
  source.open({640, 480, 1e9});
  StopSignal stop;
  cv::Mat frame;
  for (auto _ : state) {
    source.grab(frame, stop);
    benchmark::DoNotOptimize(frame.data);
  }
}
void BM_FileFrameCopy(benchmark::State& state) { fileFrame(state, {640, 480}); }
void BM_FileFrameScaled(benchmark::State& state) { fileFrame(state, {1280, 720}); }
BENCHMARK(BM_FileFrameCopy);
BENCHMARK(BM_FileFrameScaled);

void BM_FileFrameCopyOpenCv(benchmark::State& state) {
  const cv::Mat picture = testPicture({640, 480});
  cv::Mat frame;
  for (auto _ : state) {
    picture.copyTo(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}
void BM_FileFrameScaledOpenCv(benchmark::State& state) {
  const cv::Mat picture = testPicture({1280, 720});
  cv::Mat frame;
  for (auto _ : state) {
    cv::resize(picture(cv::Rect(160, 0, 960, 720)), frame, {640, 480}, 0, 0,
               cv::INTER_LINEAR);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_FileFrameCopyOpenCv);
BENCHMARK(BM_FileFrameScaledOpenCv);

}  // namespace
}  // namespace quillo::camera

BENCHMARK_MAIN();

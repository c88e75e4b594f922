// What the service adds to each frame, against plain OpenCV doing the same
// pixel work: the display copy (BGR to a paintable QImage) and the file
// camera's frame (copy, or scale to the requested size).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/camera/core/area_shrink.h"
#include "platform/camera/core/file_source.h"
#include "platform/camera/qt/panel_renderer.h"

namespace quillo::camera {
namespace {

cv::Mat testPicture(cv::Size size) {
  cv::Mat picture(size, CV_8UC3);
  cv::randu(picture, 0, 256);
  return picture;
}

// The display copy of a frame for a 640x480 panel: 1:1 for VGA, scaled for
// 1080p and 4K (the view gets it at 640x360).
const cv::Size kDisplaySizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

void BM_DisplayImage(benchmark::State& state) {
  const cv::Size size = kDisplaySizes[state.range(0)];
  const Image frame{testPicture(size), Origin::TopLeft};
  const QSize shown = size.width == 640 ? QSize(640, 480) : QSize(640, 360);
  QImage image;
  cv::Mat scratch;
  for (auto _ : state) {
    toDisplayImage(frame, shown, image, scratch);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_DisplayImage)->DenseRange(0, 2);

// Reference: the conversion alone at the frame's size, into a reused cv::Mat.
void BM_DisplayImageOpenCv(benchmark::State& state) {
  const cv::Mat frame = testPicture(kDisplaySizes[state.range(0)]);
  cv::Mat target;
  for (auto _ : state) {
    cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(BM_DisplayImageOpenCv)->DenseRange(0, 2);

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
// The middle of a 1080p or 4K video frame shrunk to VGA by area averaging,
// as the file camera does every frame (a still is shrunk once).
void BM_FileFrameShrunk(benchmark::State& state) {
  const cv::Size size = state.range(0) == 0 ? cv::Size(1920, 1080) : cv::Size(3840, 2160);
  const cv::Mat picture = testPicture(size);
  const cv::Mat middle = picture(centreCrop(size, {640, 480}));
  AreaShrink shrink;
  cv::Mat frame;
  for (auto _ : state) {
    shrink(middle, frame, {640, 480});
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_FileFrameCopy);
BENCHMARK(BM_FileFrameScaled);
BENCHMARK(BM_FileFrameShrunk)->DenseRange(0, 1);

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
void BM_FileFrameShrunkOpenCv(benchmark::State& state) {
  const cv::Size size = state.range(0) == 0 ? cv::Size(1920, 1080) : cv::Size(3840, 2160);
  const cv::Mat picture = testPicture(size);
  const cv::Mat middle = picture(centreCrop(size, {640, 480}));
  cv::Mat frame;
  for (auto _ : state) {
    cv::resize(middle, frame, {640, 480}, 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_FileFrameCopyOpenCv);
BENCHMARK(BM_FileFrameScaledOpenCv);
BENCHMARK(BM_FileFrameShrunkOpenCv)->DenseRange(0, 1);

}  // namespace
}  // namespace quillo::camera

BENCHMARK_MAIN();

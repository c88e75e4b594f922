#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera/core/camera_source.h"

namespace quillo::camera {

// Turns any picture OpenCV reads (grey, alpha, 16-bit, float) into 8-bit
// BGR; transparent pixels go to black.
cv::Mat toBgr8(const cv::Mat& picture);

// The middle part of a picture of size from with the aspect of to: a file
// shown at another aspect is cropped, as cameras do, never stretched.
cv::Rect centreCrop(cv::Size from, cv::Size to);

// A camera that plays a video file in a loop, or repeats a still image,
// at the requested frame rate and size.
class FileSource final : public CameraSource {
 public:
  explicit FileSource(std::string path);

  std::string name() const override;
  std::string location() const override { return path_; }
  std::string problem() const override { return problem_; }

  std::string open(const VideoFormat& requested) override;
  GrabResult grab(cv::Mat& frame, StopSignal& stop) override;
  void close() override;

  std::vector<SizeOption> sizeOptions(std::uint32_t pixelFormat) override;
  std::unique_ptr<CameraControls> controls() override { return nullptr; }

 private:
  std::string load();
  bool readVideoFrame(cv::Mat& picture);

  std::string path_;
  std::string problem_;
  cv::Size nativeSize_;
  double nativeFps_ = 0;
  cv::Mat still_;
  cv::VideoCapture video_;
  cv::Size size_;
  StopSignal::Clock::duration period_{};
  StopSignal::Clock::time_point deadline_{};
  cv::Mat picture_;
};

// The file cameras named in QUILLO_CAMERA_FILES, paths separated by ':'.
std::vector<std::string> cameraFilesFromEnvironment();

}  // namespace quillo::camera

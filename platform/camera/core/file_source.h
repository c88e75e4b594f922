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
cv::Mat toBgr8(cv::Mat picture);

// The middle part of a picture of size from with the aspect of to: a file
// shown at another aspect is cropped, as cameras do, never stretched.
cv::Rect centreCrop(cv::Size from, cv::Size to);

// The largest still a file camera decodes.
inline constexpr int kMaxStillSide = 16384;
inline constexpr long kMaxStillPixels = 8192L * 8192L;

// A camera that plays a video file in a loop, or repeats a still image,
// at the requested frame rate and size. Listing and open only look at the
// file's first bytes; pixels are read on the capture thread, at the first
// grab, and let go on close.
class FileSource final : public CameraSource {
 public:
  explicit FileSource(std::string path);

  std::string name() const override;
  std::string location() const override { return path_; }
  std::string problem() const override { return problem_; }

  OpenResult open(const VideoFormat& requested) override;
  GrabResult grab(cv::Mat& frame, StopSignal& stop) override;
  void close() override;

  std::vector<SizeOption> sizeOptions(std::uint32_t pixelFormat) override;
  std::unique_ptr<CameraControls> controls() override { return nullptr; }

 private:
  enum class Kind { Still, Video, Sequence };

  std::string inspect();
  std::string load(StopSignal& stop);
  bool openVideo();
  bool readVideoFrame(cv::Mat& picture, StopSignal& stop, std::string& notice);

  std::string path_;
  std::string problem_;
  Kind kind_ = Kind::Video;
  bool loaded_ = false;
  bool firstPending_ = false;
  bool damageShown_ = false;  // said once per open, not at every loop
  long framesRead_ = 0;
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

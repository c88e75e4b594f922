#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/camera/core/area_shrink.h"
#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/decode_worker.h"
#include "platform/camera/core/video_file.h"
#include "platform/image/picture_file.h"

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
// The largest video it plays, by the container's word: a decoder holds
// several pictures of that size in its own formats besides ours.
inline constexpr int kMaxVideoSide = 8192;
inline constexpr long kMaxVideoPixels = 4096L * 2160L;
// The largest frame it delivers: each frame is held about five times over
// on its way (capture, working images, the panel's copy).
inline constexpr long kMaxFramePixels = 4096L * 4096L;

// Why a video of that size is not played; empty when it can be.
std::string videoSizeProblem(const std::string& path, long width, long height);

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
  struct Reader;

  std::string inspect(LookDepth depth);
  // Runs work on the decode thread; a Frame, or why there is none.
  GrabResult decode(std::function<void(Reader&)> work, StopSignal& stop);

  std::string path_;
  std::string problem_;
  Kind kind_ = Kind::Video;
  bool loaded_ = false;
  bool firstPending_ = false;
  cv::Size nativeSize_;
  double nativeFps_ = 0;
  cv::Size size_;
  StopSignal::Clock::duration period_{};
  StopSignal::Clock::time_point deadline_{};
  // Decoding state, shared with a decode that may outlive this source.
  std::shared_ptr<Reader> reader_;
  DecodeWorker worker_;
  cv::Mat still_;  // decoded and scaled once
  cv::Mat picture_;
  AreaShrink shrink_;
};

// The file cameras named in QUILLO_CAMERA_FILES, paths separated by ':'.
std::vector<std::string> cameraFilesFromEnvironment();

}  // namespace quillo::camera

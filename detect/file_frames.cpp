#include "detect/file_frames.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/image/picture_file.h"

namespace quillo::detect {
namespace {

// As long as the file camera waits for a read before it gives up on one:
// on one core of a busy machine the first frame of a large file takes
// seconds.
constexpr int kReadWaitMs = 30000;
// The file camera's rate for pictures that carry none.
constexpr double kPictureRate = 25.0;

std::string onFile(const std::string& text, const std::string& path) { return text + ": " + path; }

}  // namespace

FileFrames::FileFrames(std::string path) : path_(std::move(path)), still_(path_) {}

std::string FileFrames::open() {
  if (!still_.problem().empty()) return still_.problem();
  std::error_code error;
  if (path_.find('%') != std::string::npos &&
      !std::filesystem::exists(std::filesystem::symlink_status(path_, error))) {
    kind_ = Kind::Sequence;
  } else if (lookAtFile(path_).picture != PictureFormat::None) {
    kind_ = Kind::Still;
  }
  if (kind_ == Kind::Still) {
    // The file camera reads the still as it shows it: at its own size.
    if (const camera::OpenResult opened = still_.open({0, 0, 0}); !opened.ok()) return opened.message;
    camera::StopSignal never;
    const camera::GrabResult grab = still_.grab(first_.pixels, never);
    still_.close();
    if (grab.status != camera::GrabStatus::Frame) return grab.message;
    pending_ = true;
    return {};
  }
  double declared = 0;
  if (kind_ == Kind::Sequence) {
    try {
      if (!sequence_.open(path_, cv::CAP_IMAGES) || !sequence_.isOpened())
        return onFile("Not a video we can read", path_);
      declared = sequence_.get(cv::CAP_PROP_FRAME_COUNT);
    } catch (const cv::Exception&) {
      return onFile("Not a video we can read", path_);
    }
    fps_ = kPictureRate;
  } else {
    if (!video_.open(path_, std::chrono::milliseconds(kReadWaitMs),
                     {camera::kMaxVideoSide, camera::kMaxVideoPixels}))
      return onFile("Not a video we can read", path_);
    fps_ = video_.fps();
    if (!std::isfinite(fps_) || fps_ <= 0 || fps_ > 1000) fps_ = 0;
    declared = video_.declaredFrames();
  }
  declared_ = std::isfinite(declared) && declared > 0 && declared < 1e9 ? long(declared) : 0;
  std::string notice;
  if (next(first_, notice) != Next::Frame) return onFile("The video has no frames we can read", path_);
  pending_ = true;
  return {};
}

FileFrames::Next FileFrames::next(SourceFrame& frame, std::string& message) {
  if (pending_) {
    pending_ = false;
    frame = std::move(first_);
    return Next::Frame;
  }
  if (kind_ == Kind::Still) return Next::End;
  cv::Mat picture;
  bool read = false;
  try {
    read = kind_ == Kind::Video ? video_.read(picture) : sequence_.read(picture);
  } catch (const cv::Exception&) {
    message = "Camera disconnected: cannot read " + path_ + " any more";
    return Next::Failed;
  }
  if (kind_ == Kind::Video && video_.refusedSize().width > 0) {
    message = camera::videoSizeProblem(path_, video_.refusedSize().width,
                                       video_.refusedSize().height);
    return Next::Failed;
  }
  if (!read || picture.empty()) {
    // Fewer frames than the file declares: it is damaged there.
    if (read_ > 0 && declared_ > read_ + std::max(2L, declared_ / 50))
      message = "Video damaged after frame " + std::to_string(read_) + " of " +
                std::to_string(declared_) + ": " + path_;
    return Next::End;
  }
  frame.index = read_;
  if (kind_ == Kind::Video) {
    // The frame's own presentation time; a file without one gets its
    // place at the declared rate.
    const double ms = video_.positionMs();
    frame.time = std::isfinite(ms) && (ms > 0 || read_ == 0) ? ms / 1000.0
                 : fps_ > 0                                  ? double(read_) / fps_
                                                             : 0.0;
  } else {
    frame.time = double(read_) / kPictureRate;
  }
  ++read_;
  frame.pixels = picture.type() == CV_8UC3 ? std::move(picture) : camera::toBgr8(std::move(picture));
  if (frame.pixels.empty()) {
    message = onFile("Not a video we can read", path_);
    return Next::Failed;
  }
  return Next::Frame;
}

}  // namespace quillo::detect

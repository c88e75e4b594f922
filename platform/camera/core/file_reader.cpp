#include "platform/camera/core/file_reader.h"

#include <algorithm>
#include <cmath>

namespace quillo::camera {
namespace {

// The frames or the time a file declares, when it says something sane.
long declaredCount(double frames) {
  return std::isfinite(frames) && frames > 0 && frames < 1e9 ? long(frames) : 0;
}

}  // namespace

FileReader::FileReader(std::string path) : path_(std::move(path)) {}

OpenResult FileReader::open() {
  // Standard input: a stream, looked at by the demuxer alone.
  if (path_ == "-") {
    kind_ = FileKind::Video;
    return start();
  }
  const FileCheck check = checkFile(path_, LookDepth::Scans);
  kind_ = check.kind;
  if (!check.problem.empty()) return {OpenStatus::Failed, check.problem};
  return start();
}

OpenResult FileReader::restart() {
  if (kind_ != FileKind::Sequence) {
    const FileCheck check = checkFile(path_, LookDepth::Header);
    if (check.kind != kind_) return {OpenStatus::Failed, onFile("Not the file it was", path_)};
    if (!check.problem.empty()) return {OpenStatus::Failed, check.problem};
  }
  return start();
}

OpenResult FileReader::start() {
  video_.release();
  read_ = 0;
  lastMs_ = 0;
  tooLarge_ = false;
  pending_ = false;
  first_.release();
  const auto failed = [this](std::string message) {
    video_.release();
    first_.release();
    return OpenResult{OpenStatus::Failed, std::move(message)};
  };
  switch (kind_) {
    case FileKind::Still:
      fps_ = 0;
      declared_ = 1;
      if (std::string problem = decodePicture(path_, first_); !problem.empty()) return failed(problem);
      read_ = 1;
      firstResult_ = {};
      break;
    case FileKind::Sequence: {
      fps_ = kPictureRate;
      nextPicture_ = firstPicture(path_);
      if (nextPicture_ < 0) return failed(onFile("No pictures match the pattern", path_));
      int last = nextPicture_;
      while (fileExists(sequenceFile(path_, last))) ++last;
      declared_ = last - nextPicture_;
      firstResult_ = nextPicture(first_);
      if (firstResult_.status != ReadStatus::Frame) return failed(firstResult_.message);
      break;
    }
    case FileKind::Video: {
      // The wait only ends reads that never finish; a slow decode is
      // waited for. Pictures past the limits are refused before they are
      // converted.
      if (!video_.open(path_, kReadGivenUpAfter, {kMaxVideoSide, kMaxVideoPixels}))
        return failed(path_ == "-" ? "Not a Matroska video on standard input (ffmpeg ... -f matroska - writes one)"
                                   : onFile("Not a video we can read", path_));
      // A rate past a thousand is a broken header's, not a camera's.
      fps_ = video_.fps() <= 1000 ? video_.fps() : 0;
      // A stream's header cannot have its length (a pipe is not gone back
      // over); what it says is its source's, copied.
      declared_ = path_ == "-" ? 0 : declaredCount(video_.declaredFrames());
      firstResult_ = nextVideoFrame(first_);
      if (firstResult_.status != ReadStatus::Frame) {
        const bool said = tooLarge_ || firstResult_.message.rfind("Not enough memory", 0) == 0;
        return failed(said ? firstResult_.message : onFile("The video has no frames we can read", path_));
      }
      break;
    }
  }
  pending_ = true;
  return {};
}

ReadResult FileReader::next(cv::Mat& picture) {
  if (pending_) {
    pending_ = false;
    picture = std::move(first_);
    return firstResult_;
  }
  switch (kind_) {
    case FileKind::Still: return {ReadStatus::End, {}};
    case FileKind::Sequence: return nextPicture(picture);
    case FileKind::Video: return nextVideoFrame(picture);
  }
  return {ReadStatus::End, {}};
}

// Up to the first number missing; a pass that gives no picture at all
// fails, so a sequence of only bad pictures does not loop for ever.
ReadResult FileReader::nextPicture(cv::Mat& picture) {
  std::string skipped;
  for (;;) {
    const std::string file = sequenceFile(path_, nextPicture_);
    if (!fileExists(file)) {
      if (read_ > 0) return {ReadStatus::End, {}};
      return {ReadStatus::Failed, skipped.empty()
                                      ? onFile("No pictures match the pattern", path_)
                                      : "In the sequence " + path_ + ": no picture we can read; " + skipped};
    }
    ++nextPicture_;
    const std::string problem = decodePicture(file, picture);
    if (problem.empty()) {
      ++read_;
      return {ReadStatus::Frame, skipped, double(read_ - 1) / kPictureRate};
    }
    skipped = "Picture skipped: " + problem;
  }
}

ReadResult FileReader::nextVideoFrame(cv::Mat& picture) {
  if (!video_.isOpened()) return {ReadStatus::End, {}};
  if (video_.read(picture) && !picture.empty()) {
    ++read_;
    // The frame's own presentation time; a file without one gets its
    // place at the declared rate.
    const double ms = video_.positionMs();
    lastMs_ = ms;
    const double time = std::isfinite(ms) && (ms > 0 || read_ == 1) ? ms / 1000.0
                        : fps_ > 0                                 ? double(read_ - 1) / fps_
                                                                   : 0.0;
    return {ReadStatus::Frame, {}, time};
  }
  if (video_.outOfMemory()) {
    const cv::Size size = video_.wantingSize();
    video_.release();
    picture.release();
    return {ReadStatus::Failed, onFile("Not enough memory for pictures of " + std::to_string(size.width) + "×" +
                                           std::to_string(size.height) + " pixels",
                                       path_)};
  }
  const cv::Size refused = video_.refusedSize();
  if (refused.width > 0) {
    // The pictures may be larger than the container declared.
    tooLarge_ = true;
    video_.release();
    picture.release();
    return {ReadStatus::Failed, videoSizeProblem(path_, refused.width, refused.height)};
  }
  return ended();
}

// The container's frame count is exact for some files and only an
// estimate (duration times rate) for others, such as a variable-rate
// Matroska clip: a clip is damaged when it ends short of its declared
// length in time as well as in frames.
ReadResult FileReader::ended() const {
  const double declared = double(declared_);
  const bool fewer = read_ > 0 && declared > double(read_) + std::max(2.0, declared / 50);
  bool damaged = fewer && !(fps_ > 0);
  if (fewer && fps_ > 0) {
    const double declaredMs = declared / fps_ * 1000.0;
    damaged = lastMs_ + std::max(3000.0 / fps_, declaredMs / 50) < declaredMs;
  }
  if (!damaged) return {ReadStatus::End, {}};
  return {ReadStatus::Damaged,
          "Video damaged after frame " + std::to_string(read_) + " of " + std::to_string(declared_)};
}

}  // namespace quillo::camera

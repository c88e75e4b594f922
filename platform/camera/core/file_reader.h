#pragma once

#include <chrono>
#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/camera/core/camera_source.h"
#include "platform/camera/core/file_gate.h"
#include "platform/media/video_file.h"

namespace quillo::camera {

// A read that takes longer is given up: it is not a slow decode but a file
// that never gives a picture (gigabytes of nothing). On one core of a busy
// machine the first frame of a large file takes seconds.
inline constexpr std::chrono::milliseconds kReadGivenUpAfter{30000};
// A read that takes longer is said to be slow, and waited for.
inline constexpr std::chrono::milliseconds kReadSlowAfter{1500};
// The rate of numbered pictures, which carry none.
inline constexpr double kPictureRate = 25.0;

// End: the file gave every frame it declares. Damaged: it ended short of
// its declared length, in frames and in time (a variable-rate clip's count
// is only an estimate, its duration is not); the message says where.
// Failed: it cannot be read on (the message names the file).
enum class ReadStatus { Frame, End, Damaged, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Frame;
  // Why, when not a frame; with a Frame, a notice (a picture skipped).
  std::string message;
  double time = 0;  // the frame's, in seconds from the start
};

// A file read from its first frame to its last: a video, numbered
// pictures (each passing the gate when it is read; one that does not is
// skipped with a notice), or a still (one frame). Every read waits at most
// kReadGivenUpAfter.
class FileReader {
 public:
  explicit FileReader(std::string path);

  // Passes the gate and reads the first picture, so a file that gives none
  // is refused here.
  OpenResult open();
  // From the first picture again, the file looked at afresh: it may be
  // another file by now. Numbered pictures are not all looked at again.
  OpenResult restart();
  // The next picture, 8-bit BGR, into picture's buffer when it fits.
  ReadResult next(cv::Mat& picture);

  const std::string& path() const { return path_; }
  FileKind kind() const { return kind_; }
  // The file's own rate; 0 for a still or a video that declares none.
  double fps() const { return fps_; }
  // Frames the file declares; 0 when it does not say.
  long declaredFrames() const { return declared_; }
  long framesRead() const { return read_; }
  // The last open or read refused pictures past the limits.
  bool tooLarge() const { return tooLarge_; }

 private:
  OpenResult start();
  ReadResult nextPicture(cv::Mat& picture);
  ReadResult nextVideoFrame(cv::Mat& picture);
  ReadResult ended() const;

  std::string path_;
  FileKind kind_ = FileKind::Still;
  media::VideoFile video_;
  double fps_ = 0;
  long declared_ = 0;
  long read_ = 0;
  double lastMs_ = 0;
  bool tooLarge_ = false;
  int nextPicture_ = -1;
  bool pending_ = false;  // the first picture, read at open
  cv::Mat first_;
  ReadResult firstResult_;
};

}  // namespace quillo::camera

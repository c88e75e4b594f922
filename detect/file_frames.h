#pragma once

#include <string>

#include <opencv2/videoio.hpp>

#include "detect/source_frame.h"
#include "platform/camera/core/file_source.h"
#include "platform/camera/core/video_file.h"

namespace quillo::detect {

// A file read once from its first frame to its last: a video, numbered
// pictures, or a still (one frame). The file camera decides what the file
// is and whether it may be read, with its limits and its words.
class FileFrames {
 public:
  explicit FileFrames(std::string path);

  // Empty when the file can be read; otherwise why not.
  std::string open();
  enum class Next { Frame, End, Failed };
  // The next frame; message says why on Failed, and may carry a notice
  // (a damaged video) with End.
  Next next(SourceFrame& frame, std::string& message);

  // The file's own rate, 0 when unknown (a still).
  double fps() const { return fps_; }
  // Frames the file declares, 0 when unknown.
  long declaredFrames() const { return declared_; }

 private:
  enum class Kind { Still, Video, Sequence };

  std::string path_;
  Kind kind_ = Kind::Video;
  camera::FileSource still_;
  camera::VideoFile video_;
  cv::VideoCapture sequence_;
  double fps_ = 0;
  long declared_ = 0;
  long read_ = 0;
  bool pending_ = false;  // the first frame, read at open
  SourceFrame first_;
};

}  // namespace quillo::detect

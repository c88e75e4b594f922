#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

namespace quillo::media {

// Pictures past these are refused before they are converted.
struct VideoLimits {
  int side = 0;     // 0: none
  long pixels = 0;  // 0: none
};

// A video file decoded with FFmpeg's libraries themselves. OpenCV's video
// I/O gives the decoder a thread for every online processor whatever the
// process may run on, and each thread holds pictures of its own (2 GB at
// 4K, and 16 threads fighting over 2 cores); nor does it let us say which
// demuxer may read the file. Pictures come out as OpenCV's reader gives
// them, the same conversion to BGR, but turned as players turn them.
class VideoFile {
 public:
  VideoFile();
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  // Opens the file only as the container its first bytes say it is, and
  // only from the local file. An open or a read that takes longer than
  // wait is given up: it is not a slow decode but a file that never gives
  // a picture.
  // "-" is standard input, read as a Matroska stream (as ffmpeg ... -f
  // matroska - writes it), the only container that needs no seeking.
  bool open(const std::string& path, std::chrono::milliseconds wait, VideoLimits limits = {});
  void release();
  bool isOpened() const;

  // The next picture, 8-bit BGR; false at the end of the file, on a read
  // that fails, or at a picture past the limits (then refusedSize says
  // how large it was).
  bool read(cv::Mat& bgr);

  // The stream's frame rate, 0 when it has none.
  double fps() const;
  // The frames the container declares; its duration times the rate when
  // it does not say.
  double declaredFrames() const;
  // The time of the last picture read, from the start of the stream.
  double positionMs() const;
  cv::Size refusedSize() const;
  // The last read ended for want of memory for a picture, of this size.
  bool outOfMemory() const;
  cv::Size wantingSize() const;
  // The decoder's threads for this file.
  int decoderThreads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Threads for a decoder: one for each processor this thread may run on,
// at most `most`.
int decoderThreadsAllowed(int most);
// One more than the processors, or as many as fit a memory budget with
// pictures of that size: each thread holds pictures of its own. Without
// a count, the processors this thread may run on.
int decoderThreadsFor(long pictureBytes, int processors);
int decoderThreadsFor(long pictureBytes);

}  // namespace quillo::media

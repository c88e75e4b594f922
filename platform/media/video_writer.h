#pragma once

#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

namespace quillo::media {

// A lossless video of BGR pictures, exactly as given, at any size (odd
// sides and a side of one pixel too): HuffYUV in Matroska, written with
// FFmpeg's libraries through a descriptor of our own, so every write is
// checked and says why it failed.
class LosslessVideoWriter {
 public:
  LosslessVideoWriter();
  ~LosslessVideoWriter();
  LosslessVideoWriter(const LosslessVideoWriter&) = delete;
  LosslessVideoWriter& operator=(const LosslessVideoWriter&) = delete;

  // Creates or empties the file; empty on success, else why not.
  std::string create(const std::string& path);
  // The size and rate of every picture; at the first picture. Empty on
  // success, else why not.
  std::string start(cv::Size size, double fps);
  bool started() const;
  cv::Size size() const;
  // One picture of start's size, 8-bit BGR; empty on success, else why not.
  std::string write(const cv::Mat& bgr);
  // Ends the video (what the encoder holds, the index, the duration) and
  // closes the file; empty on success, else why not.
  std::string finish();
  // Closes and removes the file: nothing was written (no start).
  void discard();
  long written() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillo::media

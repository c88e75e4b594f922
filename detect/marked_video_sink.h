#pragma once

#include <string>

#include <opencv2/videoio.hpp>

#include "detect/detect_sink.h"

namespace quillo::detect {

// The marked video: every frame as the window's video panel shows it,
// lossless, in Matroska. Opened at the first frame, whose size it keeps.
class MarkedVideoSink : public DetectSink {
 public:
  MarkedVideoSink(std::string path, double fps, bool quiet);

  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict finish() override;
  std::string failure() const override { return failure_; }

 private:
  std::string path_;
  double fps_;
  bool quiet_;
  cv::VideoWriter writer_;
  cv::Size size_;
  bool sizeChangeSaid_ = false;
  std::string failure_;
};

}  // namespace quillo::detect

#pragma once

#include <memory>
#include <string>

#include "detect/detect_sink.h"
#include "platform/media/video_writer.h"

namespace quillo::detect {

// The marked video: every frame exactly as the window's video panel shows
// it, lossless (HuffYUV in Matroska), at the first frame's size.
class MarkedVideoSink : public DetectSink {
 public:
  // Creates or empties path; null, with a message for the user, when it cannot.
  static std::unique_ptr<MarkedVideoSink> create(const std::string& path, double fps, bool quiet,
                                                 std::string& problem);

  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict finish() override;
  std::string failure() const override { return failure_; }

 private:
  MarkedVideoSink(std::string path, double fps, bool quiet);
  Verdict failed(const std::string& problem);

  std::string path_;
  double fps_;
  bool quiet_;
  media::LosslessVideoWriter writer_;
  bool sizeChangeSaid_ = false;
  bool failed_ = false;
  std::string failure_;
};

// Whether the marked video may be written under this name: the writer
// writes Matroska, and a name that says otherwise would be a lie.
bool isMatroskaName(const std::string& path);

}  // namespace quillo::detect

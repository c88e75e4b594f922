#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detect/detect_sink.h"
#include "detect/frame_json.h"

namespace quillo::detect {

// The JSON lines on a descriptor: standard output or --output. A line goes
// out whole; a reader that has gone ends the run with status 0.
class LineSink : public DetectSink {
 public:
  // Standard output.
  explicit LineSink(LineOptions options);
  // Creates or empties path; null, with a message for the user, when it cannot.
  static std::unique_ptr<LineSink> openFile(const std::string& path, LineOptions options,
                                            std::string& problem);
  ~LineSink() override;

  // --latest: a frame's line is written only when the reader can take it
  // at once; the others are dropped and counted in the next line's dropped.
  void setLatest(bool latest) { latest_ = latest; }
  bool latestOnly() const override { return latest_; }

  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict note(const StreamRecord& record) override;
  Verdict finish() override;
  std::string failure() const override { return failure_; }
  void cancel() override;

 private:
  LineSink(int fd, std::string name, LineOptions options);
  Verdict write(const std::string& text);

  int fd_;
  bool own_;
  std::string name_;  // for messages
  LineOptions options_;
  int cancelled_;     // an eventfd: the write stops waiting for the reader
  std::string failure_;
  bool latest_ = false;
  long passedOver_ = 0;  // with latest: frames the reader was not ready for
  // How long after its frame pass a line was written, for the live latency
  // bench: printed at the end when QUILLO_DETECT_LATENCY is set.
  bool timed_;
  std::vector<double> latencyMs_;
  bool regular_ = false;  // a file on disk: no reader to wait for
};

}  // namespace quillo::detect

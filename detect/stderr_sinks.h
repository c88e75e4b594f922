#pragma once

#include <chrono>

#include "detect/detect_sink.h"

namespace quillo::detect {

// --explain=text: a few lines per frame for a person, on stderr.
class ExplainTextSink : public DetectSink {
 public:
  Verdict take(const DetectedFrame& frame, long missed) override;
};

// "frame 120 of 250, 310 frames a second, 0.4 s left", over itself on a
// terminal.
class ProgressSink : public DetectSink {
 public:
  explicit ProgressSink(long total);
  Verdict take(const DetectedFrame& frame, long missed) override;
  Verdict finish() override;

 private:
  using Clock = std::chrono::steady_clock;
  long total_;
  long done_ = 0;
  Clock::time_point start_, shown_{};
  bool shownAny_ = false;
};

}  // namespace quillo::detect

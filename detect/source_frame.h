#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/stream_records.h"

namespace quillo::detect {

// How a source ended, for its summary.
struct SourceEnd {
  std::string end = "end";  // "end", "damaged", "failed", "stopped"
  std::string message;
  long declaredFrames = 0;  // a file's, as its container says; 0 unknown
};

// A frame on its way from the source to the frame pass.
struct SourceFrame {
  long index = 0;
  double time = 0;  // seconds
  cv::Mat pixels;   // 8-bit BGR
  // A camera's own: the driver's count and time (monotonic seconds) and
  // the frames it dropped so far; a file has no count (-1).
  std::int64_t sequence = -1;
  double monotonic = 0;
  long driverDropped = 0;
  // Not a frame but a record for the stream (a camera gone or back).
  std::shared_ptr<const StreamRecord> record;
  // Not a frame: the source ended here (one of several read in turn).
  std::optional<SourceEnd> end;
};

}  // namespace quillo::detect

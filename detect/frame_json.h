#pragma once

#include <cstdint>
#include <string>

#include "detect/core/frame_report.h"

namespace quillo::detect {

// What a frame line says besides the report.
struct FrameHeader {
  FrameHeader(long index = 0, double time = 0, int width = 0, int height = 0, long dropped = 0)
      : index(index), time(time), width(width), height(height), dropped(dropped) {}

  long index = 0;
  double time = 0;  // seconds
  int width = 0;
  int height = 0;
  long dropped = 0;
  // A camera's: see SourceFrame.
  std::int64_t sequence = -1;
  double monotonic = 0;
  long driverDropped = 0;
  // The source's name, when lines name it (several sources, --with-source).
  std::string source;
};

struct LineOptions {
  bool anyTurn = false;  // say which matches only the turned aspect found
  bool explain = false;  // add the regions
  bool cut = false;      // the regions left out to fit one datagram: say so
};

// One JSON object on one line, without the newline.
std::string frameLine(const FrameHeader& header, const FrameReport& report,
                      const LineOptions& options);

// The same for a person: a few lines, each ending in a newline.
std::string explainText(const FrameHeader& header, const FrameReport& report);

}  // namespace quillo::detect

#pragma once

#include <optional>
#include <string>

namespace quillo::detect {

// What the stream says besides frames, each as one JSON object on a line
// of its own with "record" naming its kind; a frame's line has no
// "record". Sinks that write lines write these too.
struct StreamRecord {
  std::string line;  // without the newline
};

// A camera gone or back: "lost", "broken", "failed", "back".
struct StatusNote {
  std::string source;
  std::string status;
  std::string message;
  double time = 0;       // seconds since the source's first frame
  double monotonic = 0;  // seconds of the monotonic clock
};

// The last record of a source.
struct SourceSummary {
  std::string source;
  long frames = 0;             // frames with a line
  long framesWithMatches = 0;
  long dropped = 0;            // behind a slow reader
  std::optional<long> driverDropped;  // a camera's
  std::optional<long> declaredFrames;  // a video's, as its container says
  std::optional<double> firstTime, lastTime;
  // "end": read to its end (or stopped by a signal, for a camera);
  // "damaged": it ended short of its declared length; "failed": it could
  // not be read (on); "stopped": a signal ended it part way.
  std::string end = "end";
  std::string message;  // what happened, when not "end"
};

std::string statusLine(const StatusNote& note);
std::string summaryLine(const SourceSummary& summary);

}  // namespace quillo::detect

#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/core/frame_report.h"
#include "detect/frame_json.h"
#include "detect/stream_records.h"

namespace quillo::detect {

// A frame after the pass, as every sink gets it. Shared by all sinks and
// never changed once handed out: a sink that needs to draw copies.
struct DetectedFrame {
  FrameHeader header;
  FrameReport report;
  cv::Mat marked;  // 8-bit BGR, exactly as the window's video panel shows it
  // The frame as it came, before the pass: only for a sink that teaches
  // from it (the page), empty otherwise.
  cv::Mat source;
  // What the line says, when the page changed it from the options.
  std::optional<LineOptions> lines;
  std::chrono::steady_clock::time_point passEnded;
};

// Where the frames go: the lines on a descriptor, datagrams, the marked
// video, a summary on stderr. Each sink runs on a thread of its own behind
// a queue of its own (SinkRunner), so a slow sink never holds up capture
// or another sink.
class DetectSink {
 public:
  enum class Verdict {
    Going,       // next frame, please
    ReaderGone,  // the reader closed its end: the run ends, status 0
    Failed,      // failure() says why: the run ends, status 1
  };

  virtual ~DetectSink() = default;

  // True: a file's every frame reaches the sink (the pass waits for room in
  // its queue). False: the sink may miss frames of a file as of a camera
  // (a viewer). A camera's frames never wait for any sink.
  virtual bool everyFrame() const { return true; }
  // The next frame, in order, on the sink's thread. missed: frames of the
  // source this sink did not get so far (its queue was full), besides those
  // capture dropped (header.dropped).
  virtual Verdict take(const DetectedFrame& frame, long missed) = 0;
  // A record of the stream that is no frame (a camera gone or back, the
  // end of a source), in its place among the frames; a sink that writes
  // lines writes it too.
  virtual Verdict note(const StreamRecord&) { return Verdict::Going; }
  // True: only the newest frame waits for the sink, and the sink may pass
  // frames over itself (--latest); records still all come.
  virtual bool latestOnly() const { return false; }
  // After the last frame, on the same thread: the sink ends its output.
  virtual Verdict finish() { return Verdict::Going; }
  // Why take or finish failed, for the user.
  virtual std::string failure() const { return {}; }
  // From another thread, when a signal ends the run and the sink has not
  // finished in time: a wait on a reader that does not read gives up.
  virtual void cancel() {}
};

}  // namespace quillo::detect

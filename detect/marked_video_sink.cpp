/*
 * Records the marked frames of a run as one video file. create opens the file before any frame
 * exists, the first take starts the writer with that frame's size, and finish closes the file or
 * discards it. Errors after creation go through failed, which stores the text that failure()
 * returns.
 */
#include "detect/marked_video_sink.h"

#include <cctype>

#include "detect/messages.h"

namespace quillo::detect {

bool isMatroskaName(const std::string& path) {
  // Only the last path component counts, and it needs something before the ending: "out/A.MKV"
  // passes, while "out/.mkv" has a name of just 4 characters and is refused.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() <= 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
  return end == ".mkv";
}

MarkedVideoSink::MarkedVideoSink(std::string path, double fps, bool quiet)
    : path_(std::move(path)), fps_(fps), quiet_(quiet) {}

std::unique_ptr<MarkedVideoSink> MarkedVideoSink::create(const std::string& path, double fps, bool quiet,
                                                         std::string& problem) {
  std::unique_ptr<MarkedVideoSink> sink(new MarkedVideoSink(path, fps, quiet));
  if (std::string why = sink->writer_.create(path); !why.empty()) {
    problem = "cannot write the marked video " + path + ": " + why;
    return nullptr;
  }
  return sink;
}

DetectSink::Verdict MarkedVideoSink::failed(const std::string& problem) {
  failed_ = true;
  failure_ = "cannot finish the marked video " + path_ + ": " + problem + " (" +
             std::to_string(writer_.written()) + " frames written)";
  return Verdict::Failed;
}

DetectSink::Verdict MarkedVideoSink::take(const DetectedFrame& frame, long) {
  const cv::Mat& picture = frame.marked;
  if (!writer_.started()) {
    if (std::string problem = writer_.start(picture.size(), fps_); !problem.empty()) return failed(problem);
  }
  if (picture.size() != writer_.size()) {
    // A camera back from an unplug at another size: the video keeps one.
    if (!sizeChangeSaid_ && !quiet_) say("the frame size changed: the marked video leaves such frames out");
    sizeChangeSaid_ = true;
    // Such a frame is skipped without failing, so recording goes on once frames of the first size
    // return.
    return Verdict::Going;
  }
  if (std::string problem = writer_.write(picture); !problem.empty()) return failed(problem);
  return Verdict::Going;
}

DetectSink::Verdict MarkedVideoSink::finish() {
  if (!writer_.started()) {
    // No frame came: an empty file would be no video at all.
    writer_.discard();
    // failed_ can be set here when starting the writer was what failed; the run must still end as
    // failed.
    return failed_ ? Verdict::Failed : Verdict::Going;
  }
  const std::string problem = writer_.finish();
  // An earlier failure keeps its own message: the writer is still finished above, but a second
  // problem does not replace the first.
  if (failed_) return Verdict::Failed;
  return problem.empty() ? Verdict::Going : failed(problem);
}

}  // namespace quillo::detect

#include "detect/marked_video_sink.h"

#include "detect/messages.h"

namespace quillo::detect {

MarkedVideoSink::MarkedVideoSink(std::string path, double fps, bool quiet)
    : path_(std::move(path)), fps_(fps), quiet_(quiet) {}

DetectSink::Verdict MarkedVideoSink::take(const DetectedFrame& frame, long) {
  const cv::Mat& picture = frame.marked;
  if (!writer_.isOpened()) {
    size_ = picture.size();
    // HuffYUV keeps BGR exactly and is quick to write and read back.
    bool opened = false;
    try {
      opened = writer_.open(path_, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'), fps_, size_);
    } catch (const cv::Exception&) {
    }
    if (!opened) {
      failure_ = "cannot write the marked video " + path_ +
                 " (a Matroska file, such as marked.mkv, in a folder you may write to)";
      return Verdict::Failed;
    }
  }
  if (picture.size() != size_) {
    // A camera back from an unplug at another size: the video keeps one.
    if (!sizeChangeSaid_ && !quiet_) say("the frame size changed: the marked video leaves such frames out");
    sizeChangeSaid_ = true;
    return Verdict::Going;
  }
  writer_.write(picture);
  return Verdict::Going;
}

DetectSink::Verdict MarkedVideoSink::finish() {
  writer_.release();
  return Verdict::Going;
}

}  // namespace quillo::detect

#include "detect/detect_run.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "detect/bounded_queue.h"
#include "detect/core/frame_report.h"
#include "detect/core/template_cut.h"
#include "detect/frame_json.h"
#include "detect/line_output.h"
#include "detect/live_camera.h"
#include "detect/messages.h"
#include "detect/source_frame.h"
#include "platform/camera/core/file_reader.h"
#include "recognition/color_blobs.h"
#include "recognition/template_loader.h"

namespace quillo::detect {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kProgram = "quillo-detect";

int usageError(const std::string& message) {
  std::fprintf(messageStream(), "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
  return 2;
}

bool isCamera(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

struct Processed {
  FrameHeader header;
  FrameReport report;
  Clock::time_point passEnded;
};

// The first failure of any stage decides the exit status.
class Failure {
 public:
  void set(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (message_.empty()) message_ = message;
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return message_;
  }

 private:
  mutable std::mutex mutex_;
  std::string message_;
};

// "frame 120 of 250, 310 frames a second, 0.4 s left", over itself.
class Progress {
 public:
  Progress(bool on, long total) : on_(on), total_(total), start_(Clock::now()) {}
  void frameDone(long done) {
    if (!on_) return;
    const auto now = Clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char line[160];
    if (total_ > 0 && rate > 0)
      std::snprintf(line, sizeof line, "\r%s: frame %ld of %ld, %.0f frames a second, %.1f s left\033[K",
                    kProgram, done, total_, rate, std::max(0.0, (total_ - done) / rate));
    else
      std::snprintf(line, sizeof line, "\r%s: frame %ld, %.0f frames a second\033[K", kProgram, done, rate);
    std::fputs(line, messageStream());
    std::fflush(messageStream());
    shown_any_ = true;
  }
  void end() {
    if (shown_any_) std::fputs("\r\033[K", messageStream());
  }

 private:
  bool on_;
  long total_;
  Clock::time_point start_, shown_{};
  bool shown_any_ = false;
};

// How long after its frame pass a line was written, for the live latency
// bench: printed at the end when QUILLO_DETECT_LATENCY is set.
class LatencyLog {
 public:
  LatencyLog() : on_(std::getenv("QUILLO_DETECT_LATENCY") != nullptr) {}
  void add(Clock::duration d) {
    if (on_) ms_.push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  void print() {
    if (!on_ || ms_.empty()) return;
    std::sort(ms_.begin(), ms_.end());
    const auto at = [&](double q) { return ms_[std::min(ms_.size() - 1, std::size_t(q * ms_.size()))]; };
    std::fprintf(messageStream(), "%s: line written after the frame pass: median %.3f ms, 99%% %.3f ms, max %.3f ms (%zu frames)\n",
                 kProgram, at(0.5), at(0.99), ms_.back(), ms_.size());
  }

 private:
  bool on_;
  std::vector<double> ms_;
};

// SIGINT and SIGTERM arrive through a descriptor on the main thread; the
// other threads never see them.
int blockEndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A reader that has gone is seen as EPIPE on the write.
  ::signal(SIGPIPE, SIG_IGN);
  return ::signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace

int runDetect(const DetectOptions& o) {
  const bool cameraOptions = o.size || o.rate || o.pixelFormat || !o.controls.empty();
  if (!o.cutTemplate.empty()) {
    if (cameraOptions || !o.marked.empty() || !o.udp.empty() || !o.output.empty() || o.explain != Explain::None)
      return usageError("--cut-template takes only --at and a PICTURE");
    return runCutTemplate({o.source, o.cutTemplate, o.at}, kProgram);
  }
  if (o.quiet) quietLibraries();
  const bool camera = isCamera(o.source);
  if (!camera && cameraOptions)
    return usageError("--size, --rate, --pixel-format and --control are for a camera, and " + o.source +
                      " is not one");
  if (o.threads > 0) cv::setNumThreads(o.threads);

  Template tmpl;
  const TemplateStatus loaded =
      o.templatePath.empty() ? loadTemplateBesideProgram(tmpl) : loadTemplateFile(o.templatePath, tmpl);
  if (!loaded.ok) {
    say(loaded.message);
    return 1;
  }
  auto thresholds = std::make_unique<ThresholdTable>();
  initThresholdTable(*thresholds);

  LineOutput out;
  if (std::string problem = out.openFile(o.output); !problem.empty()) {
    say(problem);
    return 1;
  }
  if (!o.udp.empty()) {
    if (std::string problem = out.openUdp(o.udp); !problem.empty()) {
      say(problem);
      return 1;
    }
  }

  const int signals = blockEndSignals();
  const int done = ::eventfd(0, EFD_CLOEXEC);
  BoundedQueue<SourceFrame> frames(camera ? 2 : 4);
  BoundedQueue<Processed> lines(4);
  BoundedQueue<cv::Mat> markedFrames(4);
  camera::StopSignal stop;
  Failure failure;
  std::atomic<bool> readerGone{false};
  const auto abortAll = [&] {
    stop.request();
    frames.abort();
    lines.abort();
    markedFrames.abort();
  };

  std::unique_ptr<camera::FileReader> file;
  std::unique_ptr<LiveCamera> live;
  double fps = 25.0;
  long declared = 0;
  if (camera) {
    live = std::make_unique<LiveCamera>(o.source, frames);
    std::string chosen;
    if (std::string problem = live->start(o, chosen); !problem.empty()) {
      say(problem);
      return 1;
    }
    if (!o.quiet) say(o.source + ": " + chosen);
    if (live->fps() > 0) fps = live->fps();
  } else {
    file = std::make_unique<camera::FileReader>(o.source);
    if (const camera::OpenResult opened = file->open(); !opened.ok()) {
      say(opened.message);
      return 1;
    }
    if (file->fps() > 0) fps = file->fps();
    declared = file->declaredFrames();
  }

  std::thread decoder;
  std::atomic<bool> decoderEnded{false};
  if (file) {
    decoder = std::thread([&] {
      const Clock::time_point start = Clock::now();
      SourceFrame frame;
      for (long index = 0; !stop.requested(); ++index) {
        const camera::ReadResult read = file->next(frame.pixels);
        if (read.status == camera::ReadStatus::Failed) failure.set(read.message);
        if (read.status != camera::ReadStatus::Frame) {
          if (read.status == camera::ReadStatus::Damaged && !o.quiet) say(read.message + ": " + o.source);
          break;
        }
        if (!read.message.empty() && !o.quiet) say(read.message);
        // A still as the file camera shows it at its own size.
        if (file->kind() == camera::FileKind::Still) frame.pixels = camera::asFrame(std::move(frame.pixels));
        frame.index = index;
        frame.time = read.time;
        if (o.realtime &&
            !stop.waitUntil(start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(frame.time))))
          break;
        if (!frames.push(std::move(frame))) break;
      }
      frames.close();
      decoderEnded = true;
    });
  }

  // A line goes out whole or not at all; false ends the run.
  const LineOptions lineOptions{o.anyTurn, o.explain != Explain::None};
  Progress progress(file && !o.quiet && o.explain != Explain::Text && ::isatty(2), declared);
  LatencyLog latency;
  long written = 0;
  const auto writeLine = [&](const Processed& p) {
    const LineOutput::Written result = out.write(frameLine(p.header, p.report, lineOptions));
    latency.add(Clock::now() - p.passEnded);
    if (result == LineOutput::Written::Closed) {
      readerGone = true;
      abortAll();
      return false;
    }
    if (result == LineOutput::Written::Failed) {
      failure.set("cannot write " + (o.output.empty() ? std::string("the output") : o.output) + ": " +
                  out.failure());
      abortAll();
      return false;
    }
    if (o.explain == Explain::Text) std::fputs(explainText(p.header, p.report).c_str(), messageStream());
    progress.frameDone(++written);
    return true;
  };
  const auto outputEnded = [&] {
    progress.end();
    latency.print();
    const std::uint64_t one = 1;
    (void)!::write(done, &one, sizeof one);
  };

  std::thread processor([&] {
    FrameProcessor pass;
    const FrameReporter reporter(tmpl, {o.anyTurn, o.explain != Explain::None});
    while (std::optional<SourceFrame> frame = frames.pop()) {
      Image image{std::move(frame->pixels)};
      Processed p;
      processAndReport(pass, image, *thresholds, reporter, p.report);
      p.passEnded = Clock::now();
      p.header = {frame->index, frame->time, image.mat.cols, image.mat.rows, live ? live->dropped() : 0,
                  frame->sequence, frame->monotonic, frame->driverDropped};
      if (!o.marked.empty() && !markedFrames.push(std::move(image.mat))) break;
      // A camera's line goes out at once: a hand-over to another thread
      // would only delay it, and a slow reader then costs frames, dropped
      // before this thread, not capture. A file's lines are written on a
      // thread of their own while the next frame is processed.
      if (live ? !writeLine(p) : !lines.push(std::move(p))) break;
    }
    lines.close();
    markedFrames.close();
    if (live) outputEnded();
  });

  std::thread marker;
  if (!o.marked.empty()) {
    marker = std::thread([&] {
      cv::VideoWriter writer;
      cv::Size size;
      bool sizeChangeSaid = false;
      while (std::optional<cv::Mat> picture = markedFrames.pop()) {
        if (!writer.isOpened()) {
          size = picture->size();
          // HuffYUV keeps BGR exactly and is quick to write and read back.
          bool opened = false;
          try {
            opened = writer.open(o.marked, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'), fps, size);
          } catch (const cv::Exception&) {
          }
          if (!opened) {
            failure.set("cannot write the marked video " + o.marked +
                        " (a Matroska file, such as marked.mkv, in a folder you may write to)");
            abortAll();
            break;
          }
        }
        if (picture->size() != size) {
          // A camera back from an unplug at another size: the video keeps one.
          if (!sizeChangeSaid && !o.quiet) say("the frame size changed: the marked video leaves such frames out");
          sizeChangeSaid = true;
          continue;
        }
        writer.write(*picture);
      }
      writer.release();
    });
  }

  std::thread writer;
  if (file) {
    writer = std::thread([&] {
      while (std::optional<Processed> p = lines.pop())
        if (!writeLine(*p)) break;
      outputEnded();
    });
  }

  // Waits for the end of the input, a signal, or a camera that failed.
  bool signalled = false;
  for (;;) {
    pollfd fds[2] = {{done, POLLIN, 0}, {signals, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (ready > 0 && fds[0].revents) break;
    if (ready > 0 && fds[1].revents) {
      signalfd_siginfo info;
      (void)!::read(signals, &info, sizeof info);
      signalled = true;
      break;
    }
    if (live && !live->running()) {
      failure.set(live->failure().empty() ? "the camera stopped" : live->failure());
      break;
    }
  }
  if (live) live->stop();
  stop.request();
  if (signalled) {
    // What is not yet processed goes; a line on its way is finished.
    frames.abort();
    pollfd fd{done, POLLIN, 0};
    if (::poll(&fd, 1, 400) == 0) {
      // The reader does not read: ending now could cut nothing but what it
      // never took.
      std::_Exit(0);
    }
  }
  frames.close();
  processor.join();
  if (writer.joinable()) writer.join();
  if (marker.joinable()) marker.join();
  // A decoder in the middle of a slow read would hold a signal's end up
  // until the read is done; every line and the marked video are finished.
  if (signalled && decoder.joinable() && !decoderEnded) std::_Exit(0);
  if (decoder.joinable()) decoder.join();
  ::close(done);
  if (signals >= 0) ::close(signals);

  if (readerGone) return 0;
  if (const std::string message = failure.get(); !message.empty()) {
    say(message);
    return 1;
  }
  return 0;
}

}  // namespace quillo::detect

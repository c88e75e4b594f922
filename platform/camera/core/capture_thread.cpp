#include "platform/camera/core/capture_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>

namespace quillo::camera {
namespace {

// exit() (Qt calls it when the X connection breaks) runs static destructors
// while capture threads may still be calling back into what they free. An
// exit handler ends the threads first: handlers and destructors run in the
// reverse order of their registration, so it is registered once capture has
// started and again after a first callback, whose statics it then precedes.
struct RunningThreads {
  std::mutex lock;
  std::vector<CaptureThread*> threads;
};

// Never destroyed: the exit handler needs it.
RunningThreads& runningThreads() {
  static RunningThreads* const running = new RunningThreads;
  return *running;
}

void stopBeforeStatics(std::once_flag& once) {
  std::call_once(once, [] { std::atexit(&CaptureThread::stopAllForExit); });
}

std::once_flag registeredAtStart;
std::once_flag registeredAfterCallback;

using std::chrono::milliseconds;
// A camera back from an unplug may not let itself be opened at once (udev
// is still setting its permissions); a broken stream may break again.
constexpr milliseconds firstRetry{100};
constexpr milliseconds brokenStreamRetry{500};
constexpr milliseconds longestRetry{5000};
// Another program's hold ends without a sign to us: look again often.
constexpr milliseconds busyRetry{250};

}  // namespace

void CaptureThread::stopAllForExit() {
  RunningThreads& running = runningThreads();
  std::lock_guard lock(running.lock);
  for (CaptureThread* thread : running.threads) {
    thread->stop_.request();
    // A callback that calls exit() is on the thread itself.
    if (thread->thread_.get_id() != std::this_thread::get_id()) thread->join();
  }
  running.threads.clear();
}

void CaptureThread::join() {
  std::lock_guard lock(joinLock_);
  if (thread_.joinable()) thread_.join();
}

CaptureThread::CaptureThread(Setup setup) : setup_(setup) {}

CaptureThread::~CaptureThread() { stop(); }

OpenResult CaptureThread::start(const VideoFormat& format) {
  if (running()) return {};
  // Ended on a failure without a stop: tidy up before trying again.
  stop();
  ended_ = false;
  {
    std::lock_guard lock(failureLock_);
    failure_.clear();
  }
  format_ = format;
  const OpenResult opened = setup_.source->open(format);
  if (setup_.sink) setup_.sink->showNotice(opened.message);
  if (opened.status == OpenStatus::Failed) return opened;
  stop_.reset();
  thread_ = std::thread([this, opened] { run(opened); });
  {
    RunningThreads& running = runningThreads();
    std::lock_guard lock(running.lock);
    running.threads.push_back(this);
  }
  stopBeforeStatics(registeredAtStart);
  return opened;
}

void CaptureThread::stop() {
  {
    RunningThreads& running = runningThreads();
    std::lock_guard lock(running.lock);
    std::erase(running.threads, this);
  }
  if (!thread_.joinable()) return;
  stop_.request();
  join();
  setup_.source->close();
}

std::string CaptureThread::failure() const {
  std::lock_guard lock(failureLock_);
  return failure_;
}

void CaptureThread::run(OpenResult opened) {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended = true; }
  } markEnded{ended_};
  Image frame;
  milliseconds retryDelay = firstRetry;
  const bool waitFirst = !opened.ok();
  const auto tell = [this](GrabStatus status, const std::string& message) {
    if (setup_.status) setup_.status(status, message);
  };
  if (waitFirst) tell(GrabStatus::Lost, opened.message);
  if (waitFirst && !reopen({GrabStatus::Lost, std::move(opened.message)}, retryDelay,
                           opened.status == OpenStatus::Busy))
    return;
  // A frame's notice stays up for a moment, then the next frame clears
  // it; the notice of a camera that was lost or broke goes with its first
  // frame.
  constexpr auto noticeTime = std::chrono::seconds(3);
  std::chrono::steady_clock::time_point noticeShown{};
  bool noticeUp = false;
  bool troubleUp = waitFirst;
  while (!stop_.requested()) {
    const GrabResult grab = setup_.source->grab(frame.mat, stop_);
    if (grab.status == GrabStatus::Stopped) return;
    if (grab.status == GrabStatus::Waiting) {
      if (setup_.sink) setup_.sink->showNotice(grab.message);
      if (!troubleUp) tell(grab.status, grab.message);
      troubleUp = true;
      continue;
    }
    if (grab.status != GrabStatus::Frame) {
      if (setup_.sink) setup_.sink->showNotice(grab.message);
      tell(grab.status, grab.message);
      troubleUp = true;
      if (grab.status != GrabStatus::Failed && reopen(grab, retryDelay)) continue;
      if (stop_.requested()) return;
      std::lock_guard lock(failureLock_);
      failure_ = grab.message;
      return;
    }
    retryDelay = firstRetry;
    frame.origin = Origin::TopLeft;
    if (setup_.sink) {
      const auto now = std::chrono::steady_clock::now();
      if (!grab.message.empty()) {
        setup_.sink->showNotice(grab.message);
        noticeShown = now;
        noticeUp = true;
      } else if (troubleUp || (noticeUp && now - noticeShown > noticeTime)) {
        setup_.sink->showNotice({});
        noticeUp = false;
      }
    }
    if (troubleUp) tell(GrabStatus::Frame, {});
    troubleUp = false;
    if (setup_.callback || setup_.stampedCallback) {
      std::lock_guard lock(*setup_.callbackLock);
      // A stop that came while this frame was read keeps its promise: no
      // callback starts once stop has been asked for.
      if (stop_.requested()) return;
      // A callback that throws costs its frame, not the capture.
      std::string error;
      try {
        if (setup_.stampedCallback) setup_.stampedCallback(frame, grab.stamp);
        else setup_.callback(frame);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "unknown error";
      } catch (...) {
        error = "unknown error";
      }
      if (!error.empty()) {
        if (setup_.sink) {
          setup_.sink->showNotice("Error while processing a frame: " + error);
          noticeShown = std::chrono::steady_clock::now();
          noticeUp = true;
        }
        continue;
      }
      stopBeforeStatics(registeredAfterCallback);
    }
    // The callback may have swapped the picture for one we cannot show.
    if (setup_.sink && !frame.mat.empty() && frame.mat.type() == CV_8UC3)
      setup_.sink->showFrame(frame);
  }
}

bool CaptureThread::reopen(const GrabResult& trouble, milliseconds& retryDelay, bool busy) {
  // A stream that broke gets a pause before it restarts, a longer one
  // each time it breaks again before a frame came.
  bool pause = trouble.status == GrabStatus::Broken || busy;
  if (trouble.status == GrabStatus::Broken) retryDelay = std::max(retryDelay, brokenStreamRetry);
  for (;;) {
    if (pause) {
      if (!stop_.waitUntil(StopSignal::Clock::now() + (busy ? busyRetry : retryDelay)))
        return false;
      if (!busy) retryDelay = std::min(retryDelay * 2, longestRetry);
    }
    // Where the camera is now; at once when it never went away.
    if (!setup_.source->awaitReturn(stop_)) return false;
    const OpenResult opened = setup_.source->open(format_);
    if (opened.ok()) return true;
    // Say why it is not back yet, and try again later.
    if (setup_.sink) setup_.sink->showNotice(opened.message);
    busy = opened.status == OpenStatus::Busy;
    pause = true;
  }
}

}  // namespace quillo::camera

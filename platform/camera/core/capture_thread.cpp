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

std::string CaptureThread::start(const VideoFormat& format) {
  if (running()) return {};
  // Ended on a failure without a stop: tidy up before trying again.
  stop();
  ended_ = false;
  {
    std::lock_guard lock(failureLock_);
    failure_.clear();
  }
  std::string problem = setup_.source->open(format);
  if (!problem.empty()) {
    if (setup_.sink) setup_.sink->showNotice(problem);
    return problem;
  }
  if (setup_.sink) setup_.sink->showNotice({});
  stop_.reset();
  thread_ = std::thread([this] { run(); });
  {
    RunningThreads& running = runningThreads();
    std::lock_guard lock(running.lock);
    running.threads.push_back(this);
  }
  stopBeforeStatics(registeredAtStart);
  return {};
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

void CaptureThread::run() {
  struct MarkEnded {
    std::atomic<bool>& ended;
    ~MarkEnded() { ended = true; }
  } markEnded{ended_};
  Image frame;
  // A frame's notice stays up for a moment, then the next frame clears it.
  constexpr auto noticeTime = std::chrono::seconds(3);
  std::chrono::steady_clock::time_point noticeShown{};
  bool noticeUp = false;
  while (!stop_.requested()) {
    const GrabResult grab = setup_.source->grab(frame.mat, stop_);
    if (grab.status == GrabStatus::Stopped) return;
    if (grab.status == GrabStatus::Failed) {
      {
        std::lock_guard lock(failureLock_);
        failure_ = grab.message;
      }
      if (setup_.sink) setup_.sink->showNotice(grab.message);
      return;
    }
    frame.origin = Origin::TopLeft;
    if (setup_.sink) {
      const auto now = std::chrono::steady_clock::now();
      if (!grab.message.empty()) {
        setup_.sink->showNotice(grab.message);
        noticeShown = now;
        noticeUp = true;
      } else if (noticeUp && now - noticeShown > noticeTime) {
        setup_.sink->showNotice({});
        noticeUp = false;
      }
    }
    if (setup_.callback) {
      std::lock_guard lock(*setup_.callbackLock);
      // A stop that came while this frame was read keeps its promise: no
      // callback starts once stop has been asked for.
      if (stop_.requested()) return;
      // A callback that throws costs its frame, not the capture.
      std::string error;
      try {
        setup_.callback(frame);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "unknown error";
      } catch (...) {
        error = "unknown error";
      }
      if (!error.empty()) {
        if (setup_.sink) setup_.sink->showNotice("Error while processing a frame: " + error);
        continue;
      }
      stopBeforeStatics(registeredAfterCallback);
    }
    // The callback may have swapped the picture for one we cannot show.
    if (setup_.sink && !frame.mat.empty() && frame.mat.type() == CV_8UC3)
      setup_.sink->showFrame(frame);
  }
}

}  // namespace quillo::camera

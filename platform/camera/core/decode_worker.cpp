#include "platform/camera/core/decode_worker.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace quillo::camera {
namespace {

std::atomic<int> jobsRunning{0};

// A decode left running must not meet static destructors at the end of the
// process (the decoder's library may be gone under it): with one still
// running, the process ends at once, with its status, once stdio is flushed.
// Registered after the libraries' statics were made, so it runs before
// they are destroyed.
void endWithoutWaiting(int status, void*) {
  if (jobsRunning.load() == 0) return;
  std::fflush(nullptr);
  ::_exit(status);
}

std::once_flag exitHook;

// How often a wait looks at the stop signal; a stop is answered within it.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

struct DecodeWorker::State {
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> job;
  bool threadUp = false;
  bool quit = false;
  bool busy = false;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
};

DecodeWorker::DecodeWorker() : state_(std::make_shared<State>()) {}

DecodeWorker::~DecodeWorker() {
  std::lock_guard lock(state_->lock);
  state_->quit = true;
  state_->changed.notify_all();
}

int DecodeWorker::running() { return jobsRunning.load(); }

void DecodeWorker::forget() {
  mine_ = 0;
  slowSaid_ = false;
}

DecodeWorker::Wait DecodeWorker::run(std::function<void()> job, StopSignal& stop,
                                     std::chrono::steady_clock::duration slowAfter) {
  State& s = *state_;
  std::unique_lock lock(s.lock);
  if (mine_ == 0) {
    // A forgotten job still holds the thread (and its memory): wait for it.
    while (s.busy) {
      if (stop.requested()) return Wait::Stopped;
      s.changed.wait_for(lock, kStopPoll);
    }
    if (!s.threadUp) {
      std::call_once(exitHook, [] { ::on_exit(&endWithoutWaiting, nullptr); });
      // The thread holds the state, so it outlives this worker.
      std::thread([state = state_] {
        std::unique_lock l(state->lock);
        for (;;) {
          state->changed.wait(l, [&] { return state->job || state->quit; });
          if (!state->job) return;
          std::function<void()> work = std::move(state->job);
          state->job = nullptr;
          l.unlock();
          ++jobsRunning;
          try {
            work();
          } catch (...) {
          }
          work = nullptr;  // what it holds goes now, not with the next job
          --jobsRunning;
          l.lock();
          state->busy = false;
          ++state->finished;
          state->changed.notify_all();
        }
      }).detach();
      s.threadUp = true;
    }
    s.job = std::move(job);
    s.busy = true;
    mine_ = ++s.started;
    startedAt_ = std::chrono::steady_clock::now();
    slowSaid_ = false;
    s.changed.notify_all();
  }
  while (s.finished < mine_) {
    if (stop.requested()) return Wait::Stopped;
    if (!slowSaid_ && std::chrono::steady_clock::now() - startedAt_ >= slowAfter) {
      slowSaid_ = true;
      return Wait::Slow;
    }
    s.changed.wait_for(lock, kStopPoll);
  }
  mine_ = 0;
  return Wait::Done;
}

}  // namespace quillo::camera

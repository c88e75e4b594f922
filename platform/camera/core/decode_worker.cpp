#include "platform/camera/core/decode_worker.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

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
  bool quit = false;
  bool busy = false;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;
};

namespace {

// Idle decode threads, kept for the next worker. Never destroyed: a parked
// thread may outlive every static.
struct Parked {
  std::mutex lock;
  std::vector<std::shared_ptr<DecodeWorker::State>> states;
};
Parked& parked() {
  static Parked* const threads = new Parked;
  return *threads;
}
constexpr std::size_t kMostParked = 4;

void serve(const std::shared_ptr<DecodeWorker::State>& state) {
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
}

}  // namespace

DecodeWorker::DecodeWorker() = default;

DecodeWorker::~DecodeWorker() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->lock);
    if (state_->busy) {
      // Ends by itself once the job is done.
      state_->quit = true;
      state_->changed.notify_all();
      return;
    }
  }
  Parked& idle = parked();
  std::lock_guard lock(idle.lock);
  if (idle.states.size() < kMostParked) {
    idle.states.push_back(std::move(state_));
    return;
  }
  std::lock_guard stateLock(state_->lock);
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
  if (!state_) {
    std::call_once(exitHook, [] { ::on_exit(&endWithoutWaiting, nullptr); });
    Parked& idle = parked();
    std::lock_guard lock(idle.lock);
    if (!idle.states.empty()) {
      state_ = std::move(idle.states.back());
      idle.states.pop_back();
    } else {
      state_ = std::make_shared<State>();
      // The thread holds the state, so it outlives this worker.
      std::thread([state = state_] { serve(state); }).detach();
    }
  }
  State& s = *state_;
  std::unique_lock lock(s.lock);
  if (mine_ == 0) {
    // A forgotten job still holds the thread (and its memory): wait for it.
    while (s.busy) {
      if (stop.requested()) return Wait::Stopped;
      s.changed.wait_for(lock, kStopPoll);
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

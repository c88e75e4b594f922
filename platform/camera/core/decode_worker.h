#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/camera/core/stop_signal.h"

namespace quillo::camera {

// Runs decodes on a thread of its own, so that whoever waits for one can
// give up at once (a stop, the end of the program) while a decoder that
// cannot be interrupted finishes by itself and its result is dropped. A job
// must hold everything it touches (shared ownership), since its owner may be
// gone by the time it ends. One job at a time: a new one waits for the last.
class DecodeWorker {
 public:
  enum class Wait { Done, Stopped, Slow };

  DecodeWorker();
  // Does not wait for a job in progress; an idle thread is kept for the
  // next worker (a long list of files does not start a thread each).
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Starts job once the thread is free, and waits for it to end. Stopped:
  // stop came first. Slow: it is still running after slowAfter (said once
  // per job). Either way the job goes on, and the next call waits for it
  // instead of starting its own, unless forget() came in between.
  Wait run(std::function<void()> job, StopSignal& stop,
           std::chrono::steady_clock::duration slowAfter);
  // The job in progress, if any, is no longer waited for; the next run
  // waits for it to end, then starts its own.
  void forget();
  // A job started by run() has not yet been seen to end.
  bool pending() const { return mine_ != 0; }

  // Jobs running in the whole process, forgotten ones included.
  static int running();

  // What a decode thread shares with its worker; defined beside them.
  struct State;

 private:
  std::shared_ptr<State> state_;  // made at the first run
  std::uint64_t mine_ = 0;  // the job whose end run() waits for
  std::chrono::steady_clock::time_point startedAt_{};
  bool slowSaid_ = false;
};

}  // namespace quillo::camera

// A wait for a decode ends on a stop whatever the decoder is doing; the
// decode finishes by itself, and one at a time.
#include "platform/camera/core/decode_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quillo::camera {
namespace {

using namespace std::chrono_literals;

// A job that runs until the test lets it go, as a decoder that cannot be
// interrupted does.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  int left = 0;

  std::function<void()> job(const std::shared_ptr<Gate>& self) {
    return [self] {
      std::unique_lock l(self->lock);
      ++self->entered;
      self->changed.notify_all();
      self->changed.wait(l, [&] { return self->open; });
      ++self->left;
    };
  }
  void waitEntered(int n) {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard l(lock);
    open = true;
    changed.notify_all();
  }
};

TEST(DecodeWorkerTest, StopEndsTheWaitWhileTheJobRunsOn) {
  auto gate = std::make_shared<Gate>();
  DecodeWorker worker;
  StopSignal stop;
  std::thread stopper([&] {
    gate->waitEntered(1);
    stop.request();
  });
  EXPECT_EQ(worker.run(gate->job(gate), stop, 1h), DecodeWorker::Wait::Stopped);
  stopper.join();
  EXPECT_GE(DecodeWorker::running(), 1);
  // Not stopped any more: the same job is waited for, no second one starts.
  stop.reset();
  gate->release();
  EXPECT_EQ(worker.run(gate->job(gate), stop, 1h), DecodeWorker::Wait::Done);
  std::lock_guard l(gate->lock);
  EXPECT_EQ(gate->entered, 1);
}

TEST(DecodeWorkerTest, ASlowJobIsSaidOnceThenWaitedFor) {
  auto gate = std::make_shared<Gate>();
  DecodeWorker worker;
  StopSignal stop;
  EXPECT_EQ(worker.run(gate->job(gate), stop, 0s), DecodeWorker::Wait::Slow);
  gate->release();
  EXPECT_EQ(worker.run(gate->job(gate), stop, 0s), DecodeWorker::Wait::Done);
  std::lock_guard l(gate->lock);
  EXPECT_EQ(gate->entered, 1);
}

TEST(DecodeWorkerTest, AForgottenJobEndsBeforeTheNextStarts) {
  auto first = std::make_shared<Gate>();
  DecodeWorker worker;
  StopSignal stop;
  EXPECT_EQ(worker.run(first->job(first), stop, 0s), DecodeWorker::Wait::Slow);
  worker.forget();
  std::thread releaser([&] {
    first->waitEntered(1);
    std::this_thread::sleep_for(50ms);  // gives a wrong second job time to start
    first->release();
  });
  auto firstEndedBefore = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(worker.run([first, firstEndedBefore] {
                         std::lock_guard l(first->lock);
                         *firstEndedBefore = first->left == 1;
                       },
                       stop, 1h),
            DecodeWorker::Wait::Done);
  releaser.join();
  EXPECT_TRUE(*firstEndedBefore) << "the second job started before the first ended";
}

TEST(DecodeWorkerTest, DestroyedWhileAJobRunsWithoutWaitingForIt) {
  auto gate = std::make_shared<Gate>();
  {
    DecodeWorker worker;
    StopSignal stop;
    stop.request();
    // Stopped at once; the job may or may not have begun.
    EXPECT_EQ(worker.run(gate->job(gate), stop, 1h), DecodeWorker::Wait::Stopped);
  }
  gate->waitEntered(1);
  gate->release();
  // The job ends on its own thread; its state outlives the worker.
  while (DecodeWorker::running() > 0) std::this_thread::sleep_for(1ms);
  std::lock_guard l(gate->lock);
  EXPECT_EQ(gate->left, 1);
}

}  // namespace
}  // namespace quillo::camera

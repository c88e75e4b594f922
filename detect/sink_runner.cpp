#include "detect/sink_runner.h"

#include <utility>

namespace quillo::detect {

SinkRunner::SinkRunner(std::unique_ptr<DetectSink> sink, std::size_t slots, bool waitForRoom, Ended ended)
    : sink_(std::move(sink)), queue_(slots), waitForRoom_(waitForRoom), ended_(std::move(ended)) {}

SinkRunner::~SinkRunner() {
  abort();
  join();
}

void SinkRunner::start() { thread_ = std::thread([this] { run(); }); }

bool SinkRunner::deliver(std::shared_ptr<const DetectedFrame> frame) {
  if (waitForRoom_) return queue_.push(std::move(frame));
  if (finished_) return false;
  if (!queue_.offer(std::move(frame))) ++missed_;
  return true;
}

void SinkRunner::join() {
  if (thread_.joinable()) thread_.join();
}

void SinkRunner::run() {
  DetectSink::Verdict verdict = DetectSink::Verdict::Going;
  while (verdict == DetectSink::Verdict::Going) {
    const std::optional<std::shared_ptr<const DetectedFrame>> frame = queue_.pop();
    if (!frame) break;
    verdict = sink_->take(**frame, missed_.load());
  }
  // Whatever ended the frames, the sink ends its output.
  const DetectSink::Verdict finished = sink_->finish();
  if (verdict == DetectSink::Verdict::Going) verdict = finished;
  // Nothing more is taken: a pass waiting for room goes on.
  queue_.abort();
  finished_ = true;
  if (ended_) ended_(*sink_, verdict);
}

}  // namespace quillo::detect

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "detect/detect_sink.h"

namespace quillo::detect {

// Picture buffers handed back by the frames that held them, for the decoder
// to fill again: a fresh picture for every frame costs a page fault for
// each 4 KB it first touches, and the decoder fills a buffer of the right
// size in place.
class FramePool {
 public:
  explicit FramePool(std::size_t keep) : keep_(keep) {}

  // A buffer no frame holds any more, or an empty picture while none is back.
  cv::Mat take();

  // A picture its frame is done with; kept only if nothing else holds it
  // (a sink may keep a view of a frame it was given) and the pool has room.
  void give(cv::Mat picture);

  // A frame for the sinks whose marked picture comes back here once the
  // last of them lets go of the frame.
  static std::shared_ptr<DetectedFrame> frameReturningTo(const std::shared_ptr<FramePool>& pool);

 private:
  std::mutex mutex_;
  std::vector<cv::Mat> free_;
  const std::size_t keep_;
};

}  // namespace quillo::detect

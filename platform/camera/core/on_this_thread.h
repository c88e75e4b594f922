#pragma once

#include <opencv2/core/utility.hpp>

namespace quillo::camera {

// Runs work that calls OpenCV on the calling thread alone: OpenCV runs a
// parallel loop inside another one serially, so the pool is not woken. For
// a frame's small per-frame steps (display copy, scaling), whose split would
// save less than the woken workers spin before they sleep again.
template <typename Work>
void onThisThread(const Work& work) {
  cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) { work(); });
}

}  // namespace quillo::camera

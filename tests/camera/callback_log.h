#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/image/image.h"

namespace quillo::testing {

// What the plain-function frame callback saw; one test at a time uses it.
struct CallbackLog {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> afterStop{0};
  // Set by the test once stop or exit has returned.
  std::atomic<bool> stopped{false};
  // The callback is the slow part of a frame; tests make it slower.
  std::atomic<int> sleepMs{0};
  std::atomic<bool> onCallerThread{false};
  std::atomic<bool> badFrame{false};
  std::atomic<int> width{0}, height{0};
  std::thread::id caller = std::this_thread::get_id();
};

inline CallbackLog* callbackLog = nullptr;

// Records into callbackLog and changes the frame, as a real callback may.
inline void recordingCallback(Image& frame) {
  CallbackLog& log = *callbackLog;
  if (log.inside.fetch_add(1) != 0) log.overlaps.fetch_add(1);
  if (log.stopped.load()) log.afterStop.fetch_add(1);
  if (std::this_thread::get_id() == log.caller) log.onCallerThread = true;
  if (frame.mat.type() != CV_8UC3 || frame.origin != Origin::TopLeft)
    log.badFrame = true;
  log.width = frame.mat.cols;
  log.height = frame.mat.rows;
  if (log.sleepMs.load() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(log.sleepMs.load()));
  frame.mat.setTo(cv::Scalar::all(7));
  log.calls.fetch_add(1);
  log.inside.fetch_sub(1);
}

}  // namespace quillo::testing

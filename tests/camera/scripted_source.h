#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/camera/core/camera_source.h"

namespace quillo::camera::testing {

// Frames on a schedule, each marked with its number; fails on request.
class ScriptedSource final : public CameraSource {
 public:
  explicit ScriptedSource(std::chrono::milliseconds period, int failAfter = -1)
      : period_(period), failAfter_(failAfter) {}

  std::string name() const override { return "scripted"; }
  std::string location() const override { return "test"; }
  std::string problem() const override { return {}; }
  OpenResult open(const VideoFormat& format) override {
    lastFormat = format;
    if (absentOpens > 0) {
      --absentOpens;
      opens.fetch_add(1);
      return {OpenStatus::Absent, "Camera not found: test (unplugged?)"};
    }
    if (busyOpens > 0) {
      --busyOpens;
      opens.fetch_add(1);
      return {OpenStatus::Busy, "Camera busy: another program is using test"};
    }
    if (opens.fetch_add(1) > 0 && failingReopens > 0) {
      --failingReopens;
      return {OpenStatus::Failed, "Camera busy"};
    }
    grabbed_ = 0;
    deadline_ = StopSignal::Clock::now();
    if (!openProblem.empty()) return {OpenStatus::Failed, openProblem};
    return {};
  }
  GrabResult grab(cv::Mat& frame, StopSignal& stop) override {
    if (failAfter_ >= 0 && grabbed_ >= failAfter_)
      return {GrabStatus::Failed, "Camera disconnected"};
    if (troubleAfter >= 0 && grabbed_ >= troubleAfter) {
      troubleAfter = -1;
      return {trouble, trouble == GrabStatus::Lost      ? "Camera disconnected"
                       : trouble == GrabStatus::Waiting ? "Reading is slow"
                                                        : "stream broke"};
    }
    // Paused: no frame comes, as with a camera whose poll() keeps timing
    // out; a stop still ends the wait.
    while (paused.load()) {
      if (!stop.waitUntil(StopSignal::Clock::now() + std::chrono::milliseconds(5)))
        return {GrabStatus::Stopped, {}};
      deadline_ = StopSignal::Clock::now();
    }
    deadline_ += period_;
    if (!stop.waitUntil(deadline_)) return {GrabStatus::Stopped, {}};
    frame.create(4, 6, CV_8UC3);
    frame.setTo(cv::Scalar(grabbed_ % 256));
    // A driver's stamp: a 40 ms period and a count that starts at each open.
    const FrameStamp stamp{100.0 + 0.04 * grabbed_, grabbed_};
    return {GrabStatus::Frame, grabbed_++ == noticeAt ? notice : std::string(), stamp};
  }
  void close() override { closes.fetch_add(1); }
  // Back once the test says so, or at stop.
  bool awaitReturn(StopSignal& stop) override {
    awaits.fetch_add(1);
    while (!back.load())
      if (!stop.waitUntil(StopSignal::Clock::now() + std::chrono::milliseconds(2)))
        return false;
    return true;
  }
  std::vector<SizeOption> sizeOptions(std::uint32_t) override { return {}; }
  std::unique_ptr<CameraControls> controls() override { return nullptr; }

  std::string openProblem;
  // A frame that comes with a notice, as a damaged clip's loop does.
  int noticeAt = -1;
  std::string notice;
  std::atomic<bool> paused{false};
  std::atomic<int> opens{0}, closes{0}, awaits{0};
  // Once, after that many frames of an open: this trouble. Set before start.
  std::atomic<int> troubleAfter{-1};
  GrabStatus trouble = GrabStatus::Lost;
  std::atomic<bool> back{true};
  std::atomic<int> failingReopens{0};
  // Opens that fail as for a camera that is not there.
  std::atomic<int> absentOpens{0};
  // Opens that fail as for a camera another program holds.
  std::atomic<int> busyOpens{0};
  VideoFormat lastFormat{};  // read after stop

 private:
  std::chrono::milliseconds period_;
  int failAfter_;
  int grabbed_ = 0;
  StopSignal::Clock::time_point deadline_;
};

}  // namespace quillo::camera::testing

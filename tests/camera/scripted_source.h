#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/camera/core/camera_source.h"

namespace quillo::testing {

// Frames on a schedule, each marked with its number; fails on request.
class ScriptedSource final : public camera::CameraSource {
 public:
  explicit ScriptedSource(std::chrono::milliseconds period, int failAfter = -1)
      : period_(period), failAfter_(failAfter) {}

  std::string name() const override { return "scripted"; }
  std::string location() const override { return "test"; }
  std::string problem() const override { return {}; }
  camera::OpenResult open(const camera::VideoFormat& format) override {
    lastFormat = format;
    if (absentOpens > 0) {
      --absentOpens;
      opens.fetch_add(1);
      return {camera::OpenStatus::Absent, "Camera not found: test (unplugged?)"};
    }
    if (busyOpens > 0) {
      --busyOpens;
      opens.fetch_add(1);
      return {camera::OpenStatus::Busy, "Camera busy: another program is using test"};
    }
    if (opens.fetch_add(1) > 0 && failingReopens > 0) {
      --failingReopens;
      return {camera::OpenStatus::Failed, "Camera busy"};
    }
    grabbed_ = 0;
    deadline_ = camera::StopSignal::Clock::now();
    if (!openProblem.empty()) return {camera::OpenStatus::Failed, openProblem};
    return {};
  }
  camera::GrabResult grab(cv::Mat& frame, camera::StopSignal& stop) override {
    if (failAfter_ >= 0 && grabbed_ >= failAfter_)
      return {camera::GrabStatus::Failed, "Camera disconnected"};
    if (troubleAfter >= 0 && grabbed_ >= troubleAfter) {
      troubleAfter = -1;
      return {trouble, trouble == camera::GrabStatus::Lost      ? "Camera disconnected"
                       : trouble == camera::GrabStatus::Waiting ? "Reading is slow"
                                                        : "stream broke"};
    }
    // Paused: no frame comes, as with a camera whose poll() keeps timing
    // out; a stop still ends the wait.
    while (paused.load()) {
      if (!stop.waitUntil(camera::StopSignal::Clock::now() + std::chrono::milliseconds(5)))
        return {camera::GrabStatus::Stopped, {}};
      deadline_ = camera::StopSignal::Clock::now();
    }
    deadline_ += period_;
    if (!stop.waitUntil(deadline_)) return {camera::GrabStatus::Stopped, {}};
    frame.create(4, 6, CV_8UC3);
    frame.setTo(cv::Scalar(grabbed_ % 256));
    // A driver's stamp: a 40 ms period and a count that starts at each open.
    const camera::FrameStamp stamp{100.0 + 0.04 * grabbed_, grabbed_};
    return {camera::GrabStatus::Frame, grabbed_++ == noticeAt ? notice : std::string(), stamp};
  }
  void close() override { closes.fetch_add(1); }
  // Back once the test says so, or at stop.
  bool awaitReturn(camera::StopSignal& stop) override {
    awaits.fetch_add(1);
    while (!back.load())
      if (!stop.waitUntil(camera::StopSignal::Clock::now() + std::chrono::milliseconds(2)))
        return false;
    return true;
  }
  std::vector<camera::SizeOption> sizeOptions(std::uint32_t) override { return {}; }
  std::unique_ptr<camera::CameraControls> controls() override { return nullptr; }

  std::string openProblem;
  // A frame that comes with a notice, as a damaged clip's loop does.
  int noticeAt = -1;
  std::string notice;
  std::atomic<bool> paused{false};
  std::atomic<int> opens{0}, closes{0}, awaits{0};
  // Once, after that many frames of an open: this trouble. Set before start.
  std::atomic<int> troubleAfter{-1};
  camera::GrabStatus trouble = camera::GrabStatus::Lost;
  std::atomic<bool> back{true};
  std::atomic<int> failingReopens{0};
  // Opens that fail as for a camera that is not there.
  std::atomic<int> absentOpens{0};
  // Opens that fail as for a camera another program holds.
  std::atomic<int> busyOpens{0};
  camera::VideoFormat lastFormat{};  // read after stop

 private:
  std::chrono::milliseconds period_;
  int failAfter_;
  int grabbed_ = 0;
  camera::StopSignal::Clock::time_point deadline_;
};

}  // namespace quillo::testing

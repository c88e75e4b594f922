#pragma once

#include "platform/camera/core/camera_controls.h"
#include "platform/camera/core/v4l2_io.h"

struct v4l2_queryctrl;

namespace quillo::camera {

struct ControlValue {
  std::uint32_t id = 0;
  std::int32_t value = 0;
};

// A V4L2 device's controls.
class V4l2Controls final : public CameraControls {
 public:
  V4l2Controls(V4l2Io& io, DeviceFd fd) : io_(io), fd_(std::move(fd)) {}

  std::vector<ControlInfo> list() override;
  std::optional<std::int64_t> value(std::uint32_t id) override;
  bool setValue(std::uint32_t id, std::int64_t value) override;

  // What a user may have set: writable, active, not volatile values, in
  // the driver's order (auto controls come before the ones they govern).
  std::vector<ControlValue> saveValues();
  // Sets them again in that order; a value the driver refuses is left.
  void restoreValues(const std::vector<ControlValue>& values);

 private:
  void addControl(const v4l2_queryctrl& query, std::vector<ControlInfo>& controls);

  V4l2Io& io_;
  DeviceFd fd_;
};

}  // namespace quillo::camera

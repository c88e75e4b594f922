#pragma once

#include "platform/camera/core/camera_controls.h"
#include "platform/camera/core/v4l2_io.h"

struct v4l2_queryctrl;

namespace quillo::camera {

// A V4L2 device's controls, through a descriptor of their own.
class V4l2Controls final : public CameraControls {
 public:
  // Takes fd over: it is closed with this.
  V4l2Controls(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
  ~V4l2Controls() override { io_.close(fd_); }
  V4l2Controls(const V4l2Controls&) = delete;
  V4l2Controls& operator=(const V4l2Controls&) = delete;

  std::vector<ControlInfo> list() override;
  std::optional<std::int64_t> value(std::uint32_t id) override;
  bool setValue(std::uint32_t id, std::int64_t value) override;

 private:
  void addControl(const v4l2_queryctrl& query, std::vector<ControlInfo>& controls);

  V4l2Io& io_;
  int fd_;
};

}  // namespace quillo::camera

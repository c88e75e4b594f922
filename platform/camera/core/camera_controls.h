#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillo::camera {

enum class ControlType { Integer, Boolean, Menu, IntegerMenu, Button, Heading };

struct ControlMenuItem {
  std::int64_t value = 0;
  std::string name;
};

// A camera control as the driver describes it.
struct ControlInfo {
  std::uint32_t id = 0;
  ControlType type = ControlType::Integer;
  std::string name;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::int64_t defaultValue = 0;
  std::vector<ControlMenuItem> menu;
  bool inactive = false;
  bool readOnly = false;
  // Changing it may change other controls: the page re-reads them all.
  bool updatesOthers = false;
};

// Live access to a camera's controls, for the controls page.
class CameraControls {
 public:
  virtual ~CameraControls() = default;
  virtual std::vector<ControlInfo> list() = 0;
  virtual std::optional<std::int64_t> value(std::uint32_t id) = 0;
  virtual bool setValue(std::uint32_t id, std::int64_t value) = 0;
  // False once the camera has gone (or another one took its node): the
  // page says so and takes no more changes.
  virtual bool connected() { return true; }
};

}  // namespace quillo::camera

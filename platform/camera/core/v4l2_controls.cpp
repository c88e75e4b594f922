/*
 * Reads and sets a V4L2 device's controls through ioctls on one descriptor. list() and
 * saveValues() walk the driver's controls in the same way, the first to describe them for display,
 * the second to note the values that can be set back. restoreValues() later hands those notes to
 * setValue() one by one, in the order they were saved.
 */
#include "platform/camera/core/v4l2_controls.h"

#include <linux/videodev2.h>

#include <algorithm>

#include "platform/camera/core/v4l2_structs.h"

namespace quillo::camera {

std::vector<ControlInfo> V4l2Controls::list() {
  std::vector<ControlInfo> controls;
  auto query = zeroed<v4l2_queryctrl>();
  // The flag with id 0 asks for the first control.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (io_.ioctl(fd_.get(), VIDIOC_QUERYCTRL, &query) == 0) {
    addControl(query, controls);
    // The driver has put the found control's id in the query; with the flag added again, the next
    // call returns the control after it. The walk ends when the driver finds no more and the call
    // fails.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return controls;
}

std::optional<std::int64_t> V4l2Controls::value(std::uint32_t id) {
  auto control = zeroed<v4l2_control>();
  control.id = id;
  // A control the driver will not read gives no value, which stays distinct from a value of 0.
  if (io_.ioctl(fd_.get(), VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
  return control.value;
}

bool V4l2Controls::setValue(std::uint32_t id, std::int64_t value) {
  auto control = zeroed<v4l2_control>();
  control.id = id;
  control.value = std::int32_t(value);
  return io_.ioctl(fd_.get(), VIDIOC_S_CTRL, &control) == 0;
}

std::vector<ControlValue> V4l2Controls::saveValues() {
  std::vector<ControlValue> values;
  auto query = zeroed<v4l2_queryctrl>();
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (io_.ioctl(fd_.get(), VIDIOC_QUERYCTRL, &query) == 0) {
    // A control with one of these flags cannot be read or set back usefully: a volatile value
    // changes by itself, a grabbed one is held for now, and an inactive one has no effect in the
    // current mode.
    constexpr std::uint32_t notSettable =
        V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED |
        V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_WRITE_ONLY;
    // Buttons and class headings hold no value to save.
    const bool plainValue = query.type == V4L2_CTRL_TYPE_INTEGER ||
                            query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                            query.type == V4L2_CTRL_TYPE_MENU ||
                            query.type == V4L2_CTRL_TYPE_INTEGER_MENU;
    if (plainValue && !(query.flags & notSettable)) {
      if (const auto current = value(query.id))
        values.push_back({query.id, std::int32_t(*current)});
    }
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return values;
}

void V4l2Controls::restoreValues(const std::vector<ControlValue>& values) {
  for (const ControlValue& v : values) setValue(v.id, v.value);
}

void V4l2Controls::addControl(const v4l2_queryctrl& query,
                              std::vector<ControlInfo>& controls) {
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return;
  ControlInfo info;
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER: info.type = ControlType::Integer; break;
    case V4L2_CTRL_TYPE_BOOLEAN: info.type = ControlType::Boolean; break;
    case V4L2_CTRL_TYPE_MENU: info.type = ControlType::Menu; break;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      info.type = ControlType::IntegerMenu;
      break;
    case V4L2_CTRL_TYPE_BUTTON: info.type = ControlType::Button; break;
    case V4L2_CTRL_TYPE_CTRL_CLASS: info.type = ControlType::Heading; break;
    default: return;  // 64-bit, string and compound controls: not shown
  }
  info.id = query.id;
  info.name = fixedText(query.name);
  info.minimum = query.minimum;
  info.maximum = query.maximum;
  // A step of zero or less is reported as 1.
  info.step = std::max(1, query.step);
  info.defaultValue = query.default_value;
  info.inactive = query.flags & V4L2_CTRL_FLAG_INACTIVE;
  // A grabbed control is temporarily locked, so it is shown as read-only while that lasts.
  info.readOnly =
      query.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED);
  info.updatesOthers = query.flags & V4L2_CTRL_FLAG_UPDATE;
  // The 64-bit index cannot overflow even if the maximum is the largest 32-bit value. Each entry
  // keeps its own index: if a driver with range 0 to 3 refuses 1, the menu holds 0, 2 and 3, so a
  // position in the list is not the control's value.
  if (info.type == ControlType::Menu || info.type == ControlType::IntegerMenu) {
    // Menus may have gaps; the driver says which entries exist.
    for (std::int64_t i = query.minimum; i <= query.maximum; ++i) {
      auto item = zeroed<v4l2_querymenu>();
      item.id = query.id;
      item.index = std::uint32_t(i);
      if (io_.ioctl(fd_.get(), VIDIOC_QUERYMENU, &item) != 0) continue;
      info.menu.push_back({i, info.type == ControlType::Menu
                                  ? fixedText(item.name)
                                  : std::to_string(item.value)});
    }
  }
  controls.push_back(std::move(info));
}

}  // namespace quillo::camera

#include "detect/camera_lock.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "detect/live_camera.h"

namespace quillo::detect {
namespace {

using camera::ControlInfo;
using camera::ControlType;

// An automatic control and the values it governs, by the kernel's ids.
struct Automatic {
  std::uint32_t automatic;
  std::vector<std::uint32_t> governed;
};

const Automatic kAutomatics[] = {
    {V4L2_CID_EXPOSURE_AUTO, {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE}},
    {V4L2_CID_AUTO_WHITE_BALANCE, {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_RED_BALANCE, V4L2_CID_BLUE_BALANCE}},
    {V4L2_CID_AUTO_N_PRESET_WHITE_BALANCE, {V4L2_CID_WHITE_BALANCE_TEMPERATURE}},
    {V4L2_CID_AUTOGAIN, {V4L2_CID_GAIN}},
};

bool named(const std::string& name, const char* word) {
  std::string lower = name;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// The value that means manual: off for a switch, the entry the kernel
// calls manual for a menu.
std::optional<std::int64_t> manualValue(const ControlInfo& info) {
  if (info.type == ControlType::Boolean) return 0;
  if (info.type != ControlType::Menu) return std::nullopt;
  for (const camera::ControlMenuItem& item : info.menu)
    if (named(item.name, "manual")) return item.value;
  return std::nullopt;
}

struct Lock {
  const ControlInfo* automatic;
  std::int64_t manual;
  std::vector<const ControlInfo*> governed;
};

}  // namespace

CameraLock lockCamera(camera::CameraControls& controls,
                      const std::function<bool(std::chrono::milliseconds)>& wait) {
  CameraLock result;
  const std::vector<ControlInfo> list = controls.list();
  const auto find = [&](std::uint32_t id) -> const ControlInfo* {
    for (const ControlInfo& c : list)
      if (c.id == id && c.type != ControlType::Heading) return &c;
    return nullptr;
  };

  std::vector<Lock> locks;
  std::vector<const ControlInfo*> watched;
  for (const Automatic& a : kAutomatics) {
    const ControlInfo* automatic = find(a.automatic);
    if (!automatic || automatic->readOnly) continue;
    const std::optional<std::int64_t> manual = manualValue(*automatic);
    const std::optional<std::int64_t> now = controls.value(automatic->id);
    if (!manual || !now || *now == *manual) continue;
    Lock lock{automatic, *manual, {}};
    for (const std::uint32_t id : a.governed)
      if (const ControlInfo* value = find(id)) {
        lock.governed.push_back(value);
        if (std::find(watched.begin(), watched.end(), value) == watched.end()) watched.push_back(value);
      }
    locks.push_back(std::move(lock));
  }
  if (locks.empty()) {
    result.notice = "the camera has no automatic exposure, white balance or gain switched on: nothing to lock";
    return result;
  }

  // Settling: every watched value unchanged for kLockSteady.
  const auto read = [&] {
    std::vector<std::optional<std::int64_t>> values;
    for (const ControlInfo* c : watched) values.push_back(controls.value(c->id));
    return values;
  };
  std::vector<std::optional<std::int64_t>> last = read();
  std::chrono::milliseconds waited{0}, steady{0};
  while (waited < kLockLimit) {
    if (!wait(kLockPoll)) return result;
    waited += kLockPoll;
    std::vector<std::optional<std::int64_t>> now = read();
    steady = now == last ? steady + kLockPoll : std::chrono::milliseconds{0};
    last = std::move(now);
    if (steady >= kLockSteady) {
      result.settled = true;
      break;
    }
  }

  // Manual first: a driver may reset the governed values as it switches, and
  // takes them only once they are no longer automatic.
  for (const Lock& lock : locks) {
    if (!controls.setValue(lock.automatic->id, lock.manual)) {
      result.problem = "the camera refused to switch " + controlKey(lock.automatic->name) + " to manual";
      return result;
    }
    result.held.push_back(controlKey(lock.automatic->name) + " " +
                          (lock.automatic->type == ControlType::Boolean ? std::string("off") : "manual"));
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    const ControlInfo* c = watched[i];
    if (!last[i]) continue;
    if (!c->readOnly && !controls.setValue(c->id, *last[i])) {
      result.problem = "the camera refused to hold " + controlKey(c->name) + " at " + std::to_string(*last[i]);
      return result;
    }
    result.held.push_back(controlKey(c->name) + " " + std::to_string(*last[i]));
  }
  return result;
}

}  // namespace quillo::detect

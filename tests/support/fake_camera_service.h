#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/camera/core/camera_service.h"

namespace quillo::testing {

// A camera service that records every call, with the values handed to it
// read during the call (they are the caller's temporaries).
class FakeCameraService : public camera::CameraService {
 public:
  std::vector<int> selection;          // what selectCamera gives
  std::vector<std::string> calls;      // "set 0 enable 1", "get 0 video_pp", ...
  camera::FrameCallbackFn callback = nullptr;
  uintptr_t window = 0;
  camera::VideoFormat format{};
  // Runs inside getProperty, as a settings page would while it is open.
  std::function<void(const std::string& name)> onPage;

  int camerasCount() override {
    calls.push_back("count");
    return static_cast<int>(selection.size());
  }
  int selectCamera(const int** indices) override {
    calls.push_back("select");
    *indices = selection.empty() ? nullptr : selection.data();
    return static_cast<int>(selection.size());
  }
  bool setProperty(int cam, const char* name, const void* value) override {
    std::string n = name;
    std::string v;
    if (n == "enable" || n == "render") {
      v = std::to_string(*static_cast<const int32_t*>(value));
    } else if (n == "set_video_format") {
      std::memcpy(&format, value, sizeof format);
      v = std::to_string(format.width) + "x" + std::to_string(format.height) +
          "@" + std::to_string(format.fps);
    } else if (n == "callback") {
      callback = reinterpret_cast<camera::FrameCallbackFn>(
          const_cast<void*>(value));
    } else if (n == "window") {
      window = *static_cast<const uintptr_t*>(value);
    }
    calls.push_back("set " + std::to_string(cam) + " " + n +
                    (v.empty() ? "" : " " + v));
    return true;
  }
  bool getProperty(int cam, const char* name, void*) override {
    calls.push_back("get " + std::to_string(cam) + " " + name);
    if (onPage) onPage(name);
    return true;
  }
  bool init() override { return record("init"); }
  bool start() override { return record("start"); }
  bool stop() override { return record("stop"); }
  bool exit() override { return record("exit"); }

 private:
  bool record(const char* what) {
    calls.emplace_back(what);
    return true;
  }
};

}  // namespace quillo::testing

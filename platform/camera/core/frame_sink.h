#pragma once

#include <string>

#include "platform/image/image.h"

namespace quillo::camera {

// Where a capture thread hands what it has for the screen. Called on the
// capture thread; must not wait for the UI thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void showFrame(const Image& frame) = 0;
  // A short notice over the last frame; empty clears it.
  virtual void showNotice(const std::string& text) = 0;
};

}  // namespace quillo::camera

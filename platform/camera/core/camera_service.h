#pragma once

#include <cmath>
#include <cstdint>

#include "platform/image/image.h"

namespace quillo::camera {

// The frame callback: called on the capture thread once per frame with an
// 8-bit 3-channel BGR picture that it may change in place; the frame is
// rendered after it returns.
using FrameCallbackFn = void (*)(Image& frame);

// Value of the "set_video_format" property, handed by address.
struct VideoFormat {
  int32_t width;
  int32_t height;
  double fps;
};
static_assert(sizeof(VideoFormat) == 16);

// The format a camera is asked for unless the user chooses another: the
// program's own.
inline constexpr VideoFormat kDefaultVideoFormat{640, 480, 25.0};

// The largest side and rate a format may ask for; vivid's largest frame
// is 16384 wide.
inline constexpr int32_t kMaxFrameSide = 16384;
inline constexpr double kMaxFrameRate = 1000;

inline bool validFormat(const VideoFormat& f) {
  return f.width > 0 && f.height > 0 && f.width <= kMaxFrameSide && f.height <= kMaxFrameSide &&
         std::isfinite(f.fps) && f.fps > 0 && f.fps <= kMaxFrameRate;
}

// The camera service: finds cameras, lets the user pick, captures on a thread
// of its own, calls the frame callback and renders into a native window.
//
// Properties, by name (values handed by address unless noted; the service
// copies what it needs during the call, the values are temporaries):
//   "enable", "render"   const int32_t* holding 1 (or 0)
//   "set_video_format"   const VideoFormat*
//   "callback"           the FrameCallbackFn itself, cast to const void*
//   "window"             const WId* (quintptr) of the widget to render into
//   "video_pp"           getProperty with nullptr: modal video format page
//   "camera_pp"          getProperty with nullptr: modal camera controls page
// Unknown names are ignored and give false.
class CameraService {
 public:
  virtual ~CameraService() = default;

  virtual int camerasCount() = 0;
  // Lets the user select cameras; gives how many were selected and points
  // *indices at their indices. The list stays the service's.
  virtual int selectCamera(const int** indices) = 0;
  virtual bool setProperty(int camera, const char* name, const void* value) = 0;
  virtual bool getProperty(int camera, const char* name, void* value) = 0;
  virtual bool init() = 0;
  // After stop() returns no callback runs until start(); after exit()
  // returns none runs any more. Callbacks never overlap.
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool exit() = 0;
};

// The real service of this machine: V4L2 cameras and file cameras.
CameraService& systemCameraService();

}  // namespace quillo::camera

#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo::detect {

// A frame on its way from the source to the frame pass.
struct SourceFrame {
  long index = 0;
  double time = 0;  // seconds
  cv::Mat pixels;   // 8-bit BGR
};

// What a source was asked to do before its first frame. The same words,
// whatever the source, as the camera dialog says them.
inline std::string openMessage(const std::string& message) { return message; }
template <typename Result>
std::string openMessage(const Result& result) {
  return result.ok() ? std::string() : result.message;
}

}  // namespace quillo::detect

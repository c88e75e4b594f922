#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace quillo::camera {

// Pixel formats of cameras that we turn into BGR ourselves, for a camera
// opened without libv4l2's conversion.
bool canConvertToBgr(std::uint32_t fourcc);

// Converts one frame; false for a frame that cannot be read (a corrupt
// MJPEG frame), which is skipped.
bool convertToBgr(std::uint32_t fourcc, const unsigned char* data,
                  std::size_t bytes, int width, int height, int bytesPerLine,
                  cv::Mat& bgr);

}  // namespace quillo::camera

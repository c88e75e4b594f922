#pragma once

#include <opencv2/core/mat.hpp>

namespace quillo {

// Row order of an image's pixel buffer. cv::Mat has no such flag, but
// cameras and files may hand over bottom-up pictures, and the working
// images must carry the frame's order.
enum class Origin { TopLeft, BottomLeft };

// A picture as the camera service hands it about: pixels plus row order.
struct Image {
  cv::Mat mat;
  Origin origin = Origin::TopLeft;
};

}  // namespace quillo

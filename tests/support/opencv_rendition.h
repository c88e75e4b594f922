#pragma once

// The whole of a frame's processing written once more with plain OpenCV
// calls and none of the project's code: the yardstick the program's own
// frame pass is held to, pixel for pixel.

#include <opencv2/core/mat.hpp>

namespace quillo::testing {

// frame: 8-bit BGR. templ: the template as loaded, 8-bit grey. Gives the
// smoothed picture with the mid-line and the marks of every match.
cv::Mat renderWithOpenCV(const cv::Mat& frame, const cv::Mat& templ);

}  // namespace quillo::testing

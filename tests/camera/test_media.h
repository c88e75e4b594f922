#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/temp_folder.h"

namespace quillo::camera::testing {

using quillo::testing::TempFolder;

// Frame i of a test clip is a plain colour, so a lossless clip can be
// checked frame by frame.
inline cv::Scalar clipColour(int i) {
  return cv::Scalar(40 * i % 256, 255 - 30 * i % 256, 60 + 20 * i % 196);
}

// A short lossless FFV1 clip; false when this OpenCV cannot write one.
inline bool writeClip(const std::string& path, int frames, cv::Size size,
                      double fps = 25) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG,
                         cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, size);
  if (!writer.isOpened()) return false;
  for (int i = 0; i < frames; ++i)
    writer.write(cv::Mat(size, CV_8UC3, clipColour(i)));
  return true;
}

inline std::string writeStill(const std::string& path, const cv::Mat& picture) {
  cv::imwrite(path, picture);
  return path;
}

}  // namespace quillo::camera::testing

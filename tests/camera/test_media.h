#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/temp_folder.h"

namespace quillo::testing {

using quillo::testing::TempFolder;

// Frame i of a test clip is a plain colour, so a lossless clip can be
// checked frame by frame.
inline cv::Scalar clipColour(int i) {
  return cv::Scalar(40 * i % 256, 255 - 30 * i % 256, 60 + 20 * i % 196);
}

// A short lossless FFV1 clip, frame i painted by paint(picture, i); false
// when this OpenCV cannot write one.
template <typename Paint>
bool writeClipOf(const std::string& path, int frames, cv::Size size, double fps, Paint paint) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG,
                         cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, size);
  if (!writer.isOpened()) return false;
  cv::Mat picture(size, CV_8UC3);
  for (int i = 0; i < frames; ++i) {
    paint(picture, i);
    writer.write(picture);
  }
  return true;
}

inline bool writeClip(const std::string& path, int frames, cv::Size size,
                      double fps = 25) {
  return writeClipOf(path, frames, size, fps,
                     [](cv::Mat& picture, int i) { picture = clipColour(i); });
}

// Noise, so that a conversion that differs anywhere shows.
inline bool writeNoiseClip(const std::string& path, int frames, cv::Size size,
                           double fps = 30) {
  cv::RNG rng(7);
  return writeClipOf(path, frames, size, fps, [&rng](cv::Mat& picture, int) {
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
  });
}

inline std::string writeStill(const std::string& path, const cv::Mat& picture) {
  cv::imwrite(path, picture);
  return path;
}

}  // namespace quillo::testing

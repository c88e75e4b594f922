#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace quillo::camera::testing {

// A fresh folder for the files one test makes; removed with the object.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("quillo-camera-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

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

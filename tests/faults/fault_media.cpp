/*
 * Puts media files in one folder and returns their paths: good ones go through OpenCV's encoders,
 * broken ones are written as plain bytes. A clip or still that cannot be written throws, so no
 * test goes on without it.
 */
#include "tests/faults/fault_media.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace quillo::testing {

std::filesystem::path FaultMedia::clip(const std::string& name, cv::Size size,
                                       int frames) {
  const auto path = folder() / name;
  cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                         25, size);
  if (!writer.isOpened()) throw std::runtime_error("cannot write " + path.string());
  for (int i = 0; i < frames; ++i) {
    // Green steps by 8 and wraps to stay within a byte: frame 31 has 248, frame 32 has 0 again.
    writer.write(cv::Mat(size, CV_8UC3, cv::Scalar(40, 8 * (i % 32), 200)));
  }
  return path;
}

std::filesystem::path FaultMedia::truncatedClip(const std::string& name, double keep) {
  // The writer is destroyed as clip() returns, which finishes the file before it is read here.
  const auto full = clip(name + ".full.avi", {320, 240}, 60);
  std::ifstream in(full, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Rounds down: 0.5 of 1001 bytes keeps 500.
  bytes.resize(static_cast<size_t>(bytes.size() * keep));
  const auto path = folder() / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

std::filesystem::path FaultMedia::empty(const std::string& name) {
  const auto path = folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  return path;
}

std::filesystem::path FaultMedia::text(const std::string& name) {
  const auto path = folder() / name;
  std::ofstream(path) << "not a picture\n";
  return path;
}

std::filesystem::path FaultMedia::still(const std::string& name, const cv::Mat& pixels) {
  const auto path = folder() / name;
  // The extension in the name picks the encoder.
  if (!cv::imwrite(path.string(), pixels)) {
    throw std::runtime_error("cannot write " + path.string());
  }
  return path;
}

}  // namespace quillo::testing

#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace quillo::detect {

// JPEG for viewers with libjpeg-turbo's SIMD encoder. One per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // An 8-bit BGR picture at quality 1..100; empty on failure.
  std::string encode(const cv::Mat& bgr, int quality);

 private:
  void* handle_;
};

}  // namespace quillo::detect

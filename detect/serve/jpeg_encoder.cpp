#include "detect/serve/jpeg_encoder.h"

#include <algorithm>

#include <turbojpeg.h>

namespace quillo::detect {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

std::string JpegEncoder::encode(const cv::Mat& bgr, int quality) {
  if (!handle_ || bgr.empty() || bgr.type() != CV_8UC3) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // 4:2:0 and the fast DCT: a live view, where a quarter of the colour
  // resolution is not seen and the time is.
  const int failed = tjCompress2(handle_, bgr.data, bgr.cols, int(bgr.step), bgr.rows, TJPF_BGR, &out,
                                 &size, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  std::string jpeg;
  if (!failed && out) jpeg.assign(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return jpeg;
}

}  // namespace quillo::detect

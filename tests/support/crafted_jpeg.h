#pragma once

// JPEGs built for the gates in front of the decoders: extra scans, an
// orientation tag.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace quillo::testing {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Where a marker's segment starts in a JPEG; every one of that marker.
inline std::vector<std::size_t> jpegSegments(const Bytes& jpeg, std::uint8_t marker) {
  std::vector<std::size_t> at;
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) at.push_back(i);
  return at;
}

// A progressive JPEG of the picture whose last scan is repeated until it
// has `scans` scans (a decoder takes each as another pass).
inline Bytes progressiveJpeg(const cv::Mat& picture, int scans) {
  Bytes jpeg;
  cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  const auto sos = jpegSegments(jpeg, 0xDA);
  const std::size_t last = sos.back(), end = jpeg.size() - 2;  // before EOI
  const Bytes scan(jpeg.begin() + long(last), jpeg.begin() + long(end));
  Bytes out(jpeg.begin(), jpeg.begin() + long(end));
  for (int i = int(sos.size()); i < scans; ++i) append(out, scan);
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// A JPEG of the picture with an EXIF block giving its orientation.
inline Bytes jpegWithOrientation(const cv::Mat& picture, int orientation) {
  Bytes jpeg;
  cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
  const Bytes tiff{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,  // IFD at 8
                   1, 0,                                                    // one entry
                   0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation), 0, 0, 0,
                   0, 0, 0, 0};  // no next IFD
  Bytes app1{0xFF, 0xE1, 0, std::uint8_t(tiff.size() + 2)};
  append(app1, tiff);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

}  // namespace quillo::testing

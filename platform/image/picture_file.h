#pragma once

#include <cstdint>
#include <string>

namespace quillo {

enum class PictureFormat { None, Png, Jpeg, Bmp };
enum class VideoContainer { None, Matroska, Avi, Mp4 };

// More scans than any encoder makes for a photo (libjpeg's progressive
// script makes 10, optimising encoders a few dozen at most); each scan is a
// pass over the whole picture, and thousands of them take minutes to decode.
inline constexpr int kMaxJpegScans = 100;

// What a look at a file's first bytes tells, without decoding any pixels.
struct FileLook {
  // Why the path cannot be read as a file, worded to follow the path
  // ("does not exist", "is a device, not a file"); empty when it can.
  std::string problem;
  std::string head;  // its first bytes
  PictureFormat picture = PictureFormat::None;
  VideoContainer video = VideoContainer::None;
  // The picture's size as its header declares it, or the largest video
  // track's as the container declares it; 0 when unknown or broken.
  std::int64_t width = 0;
  std::int64_t height = 0;
  // A PNG that declares an alpha channel (grey or colour with alpha).
  bool alpha = false;
  // JPEG: the EXIF orientation tag (1 = as stored; 5 to 8 turn it by 90°).
  int orientation = 1;
  // JPEG, with LookDepth::Scans: its start-of-scan markers, counted up to
  // one more than kMaxJpegScans.
  int scans = 0;
};

// Header: the first bytes and the declared size. Scans: also walks a
// JPEG's compressed data to count its scans (reads the whole file).
enum class LookDepth { Header, Scans };

// Opens the path without blocking (a pipe or device never stalls the
// caller), refuses anything but a regular file, and reads what it needs of
// the picture header.
FileLook lookAtFile(const std::string& path, LookDepth depth = LookDepth::Header,
                    std::size_t headBytes = 64);

// A file looked at and kept open, so that a decoder reads the very file
// that passed the look even if the name is given to another one meanwhile.
class OpenedFile {
 public:
  OpenedFile(const std::string& path, LookDepth depth);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  const FileLook& look() const { return look_; }
  // A name for the open file itself (/proc/self/fd/N); empty when the
  // look found a problem.
  std::string openPath() const;

 private:
  int fd_ = -1;
  FileLook look_;
};

}  // namespace quillo

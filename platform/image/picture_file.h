#pragma once

#include <cstdint>
#include <string>

namespace quillo {

enum class PictureFormat { None, Png, Jpeg, Bmp };

// What a look at a file's first bytes tells, without decoding any pixels.
struct FileLook {
  // Why the path cannot be read as a file, worded to follow the path
  // ("does not exist", "is a device, not a file"); empty when it can.
  std::string problem;
  std::string head;  // its first bytes
  PictureFormat picture = PictureFormat::None;
  // The picture's size as its header declares it; 0 when the header is
  // broken or cut short.
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Opens the path without blocking (a pipe or device never stalls the
// caller), refuses anything but a regular file, and reads what it needs of
// the picture header.
FileLook lookAtFile(const std::string& path, std::size_t headBytes = 64);

}  // namespace quillo

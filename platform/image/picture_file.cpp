#include "platform/image/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quillo {
namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string openProblem(int error) {
  switch (error) {
    case ENOENT: return "does not exist";
    case ELOOP: return "is a loop of symbolic links";
    case ENAMETOOLONG: return "is a path too long for the system";
    case ENOTDIR: return "has a part that is not a folder";
    default: return std::string("cannot be read (") + std::strerror(error) + ")";
  }
}

std::string typeProblem(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  return "is not a regular file";
}

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool readAt(int fd, off_t at, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// Walks the markers to the first start-of-frame; each step moves forward,
// and the walk ends at the end of the file.
void jpegSize(int fd, FileLook& look) {
  off_t at = 2;
  unsigned char m[9];
  for (int steps = 0; steps < 100000 && readAt(fd, at, m, 2); ++steps) {
    if (m[0] != 0xFF) return;
    const unsigned char marker = m[1];
    if (marker == 0xFF) {  // fill byte
      at += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return;  // no frame header before the data
    if (!readAt(fd, at + 2, m + 2, 2)) return;
    const std::uint32_t length = bigEndian(m + 2, 2);
    if (length < 2) return;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || !readAt(fd, at + 4, m + 4, 5)) return;
      look.height = bigEndian(m + 5, 2);
      look.width = bigEndian(m + 7, 2);
      return;
    }
    at += 2 + off_t(length);
  }
}

void pictureHeader(int fd, FileLook& look) {
  const auto* h = reinterpret_cast<const unsigned char*>(look.head.data());
  const std::size_t n = look.head.size();
  const std::string_view head(look.head);
  if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    look.picture = PictureFormat::Png;
    if (n >= 24 && head.substr(12, 4) == "IHDR") {
      look.width = bigEndian(h + 16, 4);
      look.height = bigEndian(h + 20, 4);
    }
  } else if (head.substr(0, 3) == std::string_view("\xff\xd8\xff", 3)) {
    look.picture = PictureFormat::Jpeg;
    jpegSize(fd, look);
  } else if (head.substr(0, 2) == "BM") {
    look.picture = PictureFormat::Bmp;
    if (n >= 26) {
      const std::uint32_t infoSize = littleEndian(h + 14, 4);
      if (infoSize == 12) {
        look.width = littleEndian(h + 18, 2);
        look.height = littleEndian(h + 20, 2);
      } else if (infoSize >= 16) {
        // Signed: a negative height means rows from the top.
        look.width = std::int32_t(littleEndian(h + 18, 4));
        look.height = std::int32_t(littleEndian(h + 22, 4));
        if (look.height < 0) look.height = -look.height;
      }
    }
  }
  if (look.width <= 0 || look.height <= 0) look.width = look.height = 0;
}

}  // namespace

FileLook lookAtFile(const std::string& path, std::size_t headBytes) {
  FileLook look;
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    look.problem = openProblem(errno);
    return look;
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    look.problem = openProblem(errno);
    return look;
  }
  if (!S_ISREG(status.st_mode)) {
    look.problem = typeProblem(status.st_mode);
    return look;
  }
  if (headBytes < 32) headBytes = 32;
  look.head.resize(headBytes);
  std::size_t got = 0;
  while (got < headBytes) {
    const ssize_t n = ::read(file.fd, look.head.data() + got, headBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      look.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
      look.head.clear();
      return look;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  look.head.resize(got);
  pictureHeader(file.fd, look);
  return look;
}

}  // namespace quillo

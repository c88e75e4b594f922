/*
 * Tells from a file's headers whether it is a picture or a video and how large, without decoding
 * it. lookAtFile and OpenedFile both open the path through openForLook and hand the descriptor to
 * lookAtDescriptor, which checks the file type, reads the head, tries pictureHeader and, if no
 * picture signature matches, videoHeader. They all fill one FileLook. Reads use pread at explicit
 * offsets, so the walks can jump about without moving the descriptor's position. A walk that meets
 * a broken or cut header stops and keeps what it has found, without setting a problem.
 */
#include "platform/image/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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

// Takes at most four bytes, highest first: 01 02 gives 258 here and 513 in littleEndian. The
// caller must have made sure the bytes are there.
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

// Fills all count bytes or fails; meeting the end of the file first is a failure even if some
// bytes were stored. pread may give less than asked, hence the loop, and a call interrupted by a
// signal is repeated.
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

// The orientation tag of an EXIF block ("Exif\0\0" and a TIFF structure).
int exifOrientation(const unsigned char* p, std::size_t n) {
  // Six bytes of name and eight of TIFF header are the least the fixed reads below need. Without a
  // valid tag the result is 1, as stored.
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
  p += 6;
  n -= 6;
  const bool little = p[0] == 'I' && p[1] == 'I';
  if (!little && !(p[0] == 'M' && p[1] == 'M')) return 1;
  const auto read = [&](std::size_t at, int bytes) -> std::uint32_t {
    return little ? littleEndian(p + at, bytes) : bigEndian(p + at, bytes);
  };
  const std::size_t ifd = read(4, 4);
  if (ifd + 2 > n) return 1;
  const std::size_t entries = read(ifd, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries take 12 bytes, with a short value at byte 8. A count larger than the block holds
    // ends at the check below.
    const std::size_t at = ifd + 2 + 12 * i;
    if (at + 12 > n) return 1;
    if (read(at, 2) == 0x0112) {
      const std::uint32_t value = read(at + 8, 2);
      return value >= 1 && value <= 8 ? int(value) : 1;
    }
  }
  return 1;
}

// From just after a scan's header to the marker that ends its compressed
// data (0xFF followed by neither 0, a restart marker nor a fill byte).
off_t endOfScanData(int fd, off_t at) {
  unsigned char buffer[65536];
  // Kept across buffers: a marker's 0xFF may end one read and its code start the next. Then i is 0
  // and the result is at - 1.
  bool afterFF = false;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char b = buffer[i];
      if (afterFF) {
        if (b != 0x00 && b != 0xFF && !(b >= 0xD0 && b <= 0xD7)) return at + i - 1;
        afterFF = b == 0xFF;
      } else {
        afterFF = b == 0xFF;
      }
    }
    at += n;
  }
}

// Walks the markers to the first start-of-frame (or, counting scans, to the
// end of the picture); each step moves forward, and the walk ends at the
// end of the file.
void jpegWalk(int fd, FileLook& look, LookDepth depth) {
  off_t at = 2;
  unsigned char m[9];
  bool sized = false;
  for (int steps = 0; steps < 1000000 && readAt(fd, at, m, 2); ++steps) {
    if (m[0] != 0xFF) return;
    const unsigned char marker = m[1];
    if (marker == 0xFF) {  // fill byte
      at += 1;
      continue;
    }
    // These markers stand alone. Taking a length from them would misread the bytes of whatever
    // follows.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) return;
    if (marker == 0xDA && (!sized || depth == LookDepth::Header)) return;
    if (!readAt(fd, at + 2, m + 2, 2)) return;
    const std::uint32_t length = bigEndian(m + 2, 2);
    // The length counts its own two bytes but not the marker's, so less than 2 is broken and the
    // next segment starts at at + 2 + length.
    if (length < 2) return;
    if (marker == 0xDA) {
      if (++look.scans > kMaxJpegScans) return;
      at = endOfScanData(fd, at + 2 + off_t(length));
      if (at < 0) return;
      continue;
    }
    // This segment type may also hold other data, such as XMP; that gives 1, so a later segment
    // still gets its turn. A tag beyond the first 4096 bytes is not found.
    if (marker == 0xE1 && look.orientation == 1 && !sized) {
      unsigned char exif[4096];
      const std::size_t n = std::min<std::size_t>(length - 2, sizeof exif);
      if (readAt(fd, at + 4, exif, n)) look.orientation = exifOrientation(exif, n);
    }
    // 0xC4, 0xC8 and 0xCC lie among the frame markers without being frames: Huffman tables, a
    // reserved code and arithmetic coding settings.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                       marker != 0xC8 && marker != 0xCC;
    if (frame && !sized) {
      if (length < 7 || !readAt(fd, at + 4, m + 4, 5)) return;
      look.height = bigEndian(m + 5, 2);
      look.width = bigEndian(m + 7, 2);
      sized = true;
      if (depth == LookDepth::Header) return;
    }
    at += 2 + off_t(length);
  }
}

void pictureHeader(int fd, FileLook& look, LookDepth depth) {
  const auto* h = reinterpret_cast<const unsigned char*>(look.head.data());
  const std::size_t n = look.head.size();
  const std::string_view head(look.head);
  if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    look.picture = PictureFormat::Png;
    if (n >= 24 && head.substr(12, 4) == "IHDR") {
      look.width = bigEndian(h + 16, 4);
      look.height = bigEndian(h + 20, 4);
      look.alpha = h[25] == 4 || h[25] == 6;  // colour type
    }
  } else if (head.substr(0, 3) == std::string_view("\xff\xd8\xff", 3)) {
    look.picture = PictureFormat::Jpeg;
    jpegWalk(fd, look, depth);
  } else if (head.substr(0, 2) == "BM") {
    look.picture = PictureFormat::Bmp;
    if (n >= 26) {
      const std::uint32_t infoSize = littleEndian(h + 14, 4);
      // The old 12-byte header has 16-bit sides; the longer ones have 32-bit sides, which moves
      // the height from 20 to 22.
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


// Container walks: each reads only element or box headers and the few
// fields that give a video track's size, each step moves forward, and the
// number of steps is bounded.
constexpr int kMostSteps = 2000;

// Takes a size in if its area or its longer side exceeds that of the size held, then raises each
// side on its own: 640x480 followed by 480x800 leaves 640x800. A size with a side of zero or less
// is ignored.
void keepLargest(FileLook& look, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return;
  // A header may declare any word; past this every size is refused alike,
  // and the products below stay within 64 bits.
  constexpr std::int64_t kLargestSide = std::int64_t{1} << 31;
  width = std::min(width, kLargestSide);
  height = std::min(height, kLargestSide);
  if (width * height > look.width * look.height ||
      std::max(width, height) > std::max(look.width, look.height)) {
    look.width = std::max(look.width, width);
    look.height = std::max(look.height, height);
  }
}

// An EBML variable-length number at `at`; its length in `bytes`. As an
// element ID the length marker stays in; as a size it goes, and a size of
// all ones (unknown) comes back as -1.
bool ebmlNumber(int fd, off_t at, bool id, std::int64_t& value, int& bytes) {
  unsigned char b[8];
  // The leading zero bits of the first byte give the length. A first byte of 0 has no marker bit,
  // and the loop below would not find its end.
  if (!readAt(fd, at, b, 1) || b[0] == 0) return false;
  bytes = 1;
  while (!(b[0] & (0x80 >> (bytes - 1)))) ++bytes;
  if (bytes > (id ? 4 : 8) || !readAt(fd, at, b, std::size_t(bytes))) return false;
  // For a size of 40 02 the marker is the second bit, so it takes two bytes: 0x40 & 0x3F is 0, and
  // the value 2. A single FF leaves 0x7F, all ones, and gives -1.
  std::uint64_t v = id ? b[0] : (b[0] & (0xFF >> bytes));
  bool allOnes = v == std::uint64_t(0xFF >> bytes);
  for (int i = 1; i < bytes; ++i) {
    v = (v << 8) | b[i];
    allOnes = allOnes && b[i] == 0xFF;
  }
  value = !id && allOnes ? -1 : std::int64_t(v & 0x7FFFFFFFFFFFFFFF);
  return true;
}

// Steps through the elements between at and end, descending into those that lead to a track's
// size. width and height receive what is found directly at this level, so the pair given to
// keepLargest belongs to one kVideo element. All levels share steps, which bounds the nesting as
// well as the work.
void matroskaElements(int fd, off_t at, off_t end, int& steps, FileLook& look,
                      std::int64_t& width, std::int64_t& height) {
  constexpr std::int64_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                         kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
                         kCluster = 0x1F43B675;
  while (at < end && ++steps < kMostSteps) {
    std::int64_t id = 0, size = 0;
    int idBytes = 0, sizeBytes = 0;
    if (!ebmlNumber(fd, at, true, id, idBytes) ||
        !ebmlNumber(fd, at + idBytes, false, size, sizeBytes))
      return;
    const off_t data = at + idBytes + sizeBytes;
    const off_t next = size < 0 ? end : std::min<off_t>(end, data + off_t(size));
    if (id == kCluster) return;  // the pictures: the tracks came before them
    if (id == kSegment || id == kTracks || id == kTrackEntry || id == kVideo) {
      std::int64_t w = 0, h = 0;
      matroskaElements(fd, data, next, steps, look, w, h);
      if (id == kVideo) keepLargest(look, w, h);
    } else if ((id == kPixelWidth || id == kPixelHeight) && size >= 1 && size <= 8) {
      unsigned char b[8];
      if (!readAt(fd, data, b, std::size_t(size))) return;
      std::uint64_t v = 0;
      for (int i = 0; i < size; ++i) v = (v << 8) | b[i];
      (id == kPixelWidth ? width : height) = std::int64_t(std::min<std::uint64_t>(v, 1u << 30));
    }
    if (size < 0) return;
    at = next;
  }
}

// Steps through the chunks of one list, descending into the header lists. A stream's strh comes
// before its strf and tells whether it is video, so videoStream is remembered from one chunk to
// the next.
void aviChunks(int fd, off_t at, off_t end, int& steps, FileLook& look) {
  unsigned char h[12];
  bool videoStream = false;
  while (at + 8 <= end && ++steps < kMostSteps && readAt(fd, at, h, 8)) {
    const std::string_view id(reinterpret_cast<const char*>(h), 4);
    const off_t size = littleEndian(h + 4, 4);
    const off_t data = at + 8;
    if (id == "LIST" && readAt(fd, data, h + 8, 4)) {
      const std::string_view list(reinterpret_cast<const char*>(h + 8), 4);
      if (list == "movi") return;  // the pictures: the headers came before them
      if (list == "hdrl" || list == "strl") aviChunks(fd, data + 4, std::min(end, data + size), steps, look);
    } else if (id == "avih" && size >= 40) {
      unsigned char a[40];
      if (readAt(fd, data, a, 40)) keepLargest(look, littleEndian(a + 32, 4), littleEndian(a + 36, 4));
    } else if (id == "strh" && size >= 4) {
      unsigned char t[4];
      videoStream = readAt(fd, data, t, 4) && std::memcmp(t, "vids", 4) == 0;
    } else if (id == "strf" && videoStream && size >= 12) {
      unsigned char b[12];
      if (readAt(fd, data, b, 12)) {
        std::int64_t height = std::int32_t(littleEndian(b + 8, 4));
        keepLargest(look, std::int32_t(littleEndian(b + 4, 4)), height < 0 ? -height : height);
      }
    }
    // Chunks are padded to an even length that size does not count: 13 bytes of data take up 14.
    at = data + size + (size & 1);
  }
}

// visual is shared by all levels of the recursion: hdlr sets it, and stsd, nested deeper in a
// later box, reads it. A new trak clears it, so no track inherits it from the one before.
void mp4Boxes(int fd, off_t at, off_t end, int& steps, FileLook& look, bool& visual) {
  unsigned char h[16];
  while (at + 8 <= end && ++steps < kMostSteps && readAt(fd, at, h, 8)) {
    const std::string_view type(reinterpret_cast<const char*>(h + 4), 4);
    std::uint64_t size = bigEndian(h, 4);
    off_t data = at + 8;
    if (size == 1) {
      if (!readAt(fd, data, h + 8, 8)) return;
      size = (std::uint64_t(bigEndian(h + 8, 4)) << 32) | bigEndian(h + 12, 4);
      data += 8;
    } else if (size == 0) {
      size = std::uint64_t(end - at);
    }
    // The size includes the header, so a smaller one could not move the walk past it, and a larger
    // one than remains would leave the parent box.
    if (size < std::uint64_t(data - at) || size > std::uint64_t(end - at)) return;
    const off_t next = at + off_t(size);
    if (type == "trak") visual = false;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      mp4Boxes(fd, data, next, steps, look, visual);
    } else if (type == "hdlr") {
      unsigned char t[4];
      visual = readAt(fd, data + 8, t, 4) && std::memcmp(t, "vide", 4) == 0;
    } else if (type == "stsd" && visual) {
      // A visual sample entry has its coded size at 32..35.
      unsigned char e[36];
      off_t entry = data + 8;
      for (int i = 0; i < 16 && entry + 36 <= next && readAt(fd, entry, e, 36); ++i) {
        keepLargest(look, bigEndian(e + 32, 2), bigEndian(e + 34, 2));
        const off_t length = bigEndian(e, 4);
        if (length < 8) break;
        entry += length;
      }
    } else if (type == "tkhd") {
      unsigned char t[8];
      if (readAt(fd, data, t, 1)) {
        // Version 1 has 64-bit times and duration, 12 bytes more in all, which moves the size from
        // 76 to 88. The sides are 16.16 fixed point; the shift drops the fraction.
        const off_t sizeAt = t[0] == 1 ? 88 : 76;
        if (data + sizeAt + 8 <= next && readAt(fd, data + sizeAt, t, 8))
          keepLargest(look, bigEndian(t, 4) >> 16, bigEndian(t + 4, 4) >> 16);
      }
    }
    at = next;
  }
}

void videoHeader(int fd, off_t fileSize, FileLook& look) {
  const std::string_view head(look.head);
  if (head.size() < 12) return;
  int steps = 0;
  std::int64_t width = 0, height = 0;
  if (head.substr(0, 4) == "\x1a\x45\xdf\xa3") {
    look.video = VideoContainer::Matroska;
    matroskaElements(fd, 0, fileSize, steps, look, width, height);
  } else if (head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "AVI ") {
    look.video = VideoContainer::Avi;
    aviChunks(fd, 12, fileSize, steps, look);
  } else {
    const std::string_view box = head.substr(4, 4);
    if (box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" || box == "free") {
      look.video = VideoContainer::Mp4;
      bool visual = false;
      mp4Boxes(fd, 0, fileSize, steps, look, visual);
    }
  }
}

FileLook lookAtDescriptor(int fd, LookDepth depth, std::size_t headBytes) {
  FileLook look;
  struct stat status {};
  // Asks the open descriptor, not the path, so the type checked is that of the very file read
  // below.
  if (::fstat(fd, &status) != 0) {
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
  // Unlike in readAt, a short file is no failure: the head shrinks to what was there, and an empty
  // file gives an empty head.
  while (got < headBytes) {
    const ssize_t n = ::pread(fd, look.head.data() + got, headBytes - got, off_t(got));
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
  pictureHeader(fd, look, depth);
  if (look.picture == PictureFormat::None) videoHeader(fd, off_t(status.st_size), look);
  return look;
}

int openForLook(const std::string& path, FileLook& look) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, O_NOCTTY keeps a terminal from
  // becoming the controlling one, and O_CLOEXEC closes the descriptor in programs this one
  // executes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) look.problem = openProblem(errno);
  return fd;
}

}  // namespace

FileLook lookAtFile(const std::string& path, LookDepth depth, std::size_t headBytes) {
  FileLook look;
  const Descriptor file{openForLook(path, look)};
  if (file.fd < 0) return look;
  return lookAtDescriptor(file.fd, depth, headBytes);
}

OpenedFile::OpenedFile(const std::string& path, LookDepth depth) {
  fd_ = openForLook(path, look_);
  // After a failed open, look_ keeps the problem that openForLook wrote.
  if (fd_ >= 0) look_ = lookAtDescriptor(fd_, depth, 64);
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OpenedFile::openPath() const {
  if (fd_ < 0 || !look_.problem.empty()) return {};
  // The name holds only while this object lives and within this process, as it is made from the
  // descriptor's number. A file of the wrong type stays open until the destructor but gets no
  // name.
  return "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace quillo

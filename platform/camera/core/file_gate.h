#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/camera/core/area_shrink.h"
#include "platform/image/picture_file.h"

namespace quillo::camera {

// What may reach a decoder from a file, and how large: the gate both the
// file camera and a reader of a whole file pass through, with the picture
// helpers that go with it.

// The largest still a file is decoded to.
inline constexpr int kMaxStillSide = 16384;
inline constexpr long kMaxStillPixels = 8192L * 8192L;
// The largest video played, by the container's word and by each picture's:
// a decoder holds several pictures of that size in its own formats besides
// ours.
inline constexpr int kMaxVideoSide = 8192;
inline constexpr long kMaxVideoPixels = 4096L * 2160L;
// The largest frame a file camera delivers: each frame is held about five
// times over on its way (capture, working images, the panel's copy).
inline constexpr long kMaxFramePixels = 4096L * 4096L;

enum class FileKind { Still, Video, Sequence };

struct FileCheck {
  FileKind kind = FileKind::Still;
  std::string problem;  // empty when the file may be read
  cv::Size size;        // as it is to be seen; empty when the file does not say
};

// Looks only at the file's first bytes (and with LookDepth::Scans, at a
// JPEG's scans; for numbered pictures, at every picture's header): quick
// and small enough for a long list of files, and only formats we mean to
// read may reach a decoder (some of OpenCV's abort on a broken file).
FileCheck checkFile(const std::string& path, LookDepth depth);

// "text: path", the form of every message about a file.
std::string onFile(const std::string& text, const std::string& path);

// Why a video of that size is not played; empty when it can be.
std::string videoSizeProblem(const std::string& path, long width, long height);

// A name with '%' that is no file of its own is a pattern of numbered
// pictures; an existing file is itself, whatever its name.
bool isImageSequence(const std::string& path);
// Picture `index` of a pattern with one %d, %Nd or %0Nd; empty when the
// pattern has another form.
std::string sequenceFile(const std::string& pattern, int index);
// The first picture of a sequence; -1 when there is none.
int firstPicture(const std::string& pattern);
bool fileExists(const std::string& path);

// Decodes one picture file after the gate, reading the very file the gate
// looked at: 8-bit BGR, turned as its EXIF tag says. Empty when it could,
// otherwise why not.
std::string decodePicture(const std::string& path, cv::Mat& out);

// Turns any picture OpenCV reads (grey, alpha, 16-bit, float) into 8-bit
// BGR; transparent pixels go to black.
cv::Mat toBgr8(cv::Mat picture);

// The middle part of a picture of size from with the aspect of to: a file
// shown at another aspect is cropped, as cameras do, never stretched.
cv::Rect centreCrop(cv::Size from, cv::Size to);

// A size larger than a frame may hold: the same aspect, halved until it
// fits.
cv::Size frameSizeFor(cv::Size size);

// The picture at the frame size: its middle part at the frame's aspect.
void fitTo(const cv::Mat& picture, cv::Size size, cv::Mat& frame, AreaShrink& shrink);

// A picture as a file camera shows it at its own size: halved until a
// frame may hold it.
cv::Mat asFrame(cv::Mat picture);

}  // namespace quillo::camera

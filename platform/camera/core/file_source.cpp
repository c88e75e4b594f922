#include "platform/camera/core/file_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/camera/core/camera_environment.h"
#include "platform/image/picture_file.h"

namespace quillo::camera {
namespace {

constexpr double defaultFps = 25.0;
// A read of the video that takes longer is given up, so a stop request is
// answered within about this time whatever the file holds.
constexpr int kVideoWaitMs = 400;

// A name with '%' that is no file of its own is a pattern of numbered
// pictures; an existing file is played as itself, whatever its name.
bool isImageSequence(const std::string& path) {
  if (path.find('%') == std::string::npos) return false;
  std::error_code error;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Picture `index` of a pattern with one %d, %Nd or %0Nd, as OpenCV's image
// sequences take it; empty when the pattern has another form.
std::string sequenceFile(const std::string& pattern, int index) {
  const std::size_t at = pattern.find('%');
  if (at == std::string::npos) return {};
  std::size_t end = at + 1;
  const bool zeros = end < pattern.size() && pattern[end] == '0';
  if (zeros) ++end;
  std::size_t width = 0;
  for (; end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end])); ++end) {
    width = width * 10 + std::size_t(pattern[end] - '0');
    if (width > 16) return {};
  }
  if (end >= pattern.size() || pattern[end] != 'd') return {};
  if (pattern.find('%', end + 1) != std::string::npos) return {};
  std::string number = std::to_string(index);
  if (number.size() < width) number.insert(0, width - number.size(), zeros ? '0' : ' ');
  return pattern.substr(0, at) + number + pattern.substr(end + 1);
}

bool isVideoContainer(std::string_view head) {
  if (head.size() < 12) return false;
  if (head.substr(0, 4) == "\x1a\x45\xdf\xa3") return true;  // Matroska, WebM
  if (head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "AVI ") return true;
  const std::string_view box = head.substr(4, 4);  // MP4, QuickTime
  return (box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" || box == "free");
}

std::string onFile(const std::string& text, const std::string& path) {
  return text + ": " + path;
}

// Why a picture file cannot be shown; empty when it can.
std::string stillProblem(const std::string& path, const FileLook& look) {
  if (!look.problem.empty()) return path + " " + look.problem;
  if (look.picture == PictureFormat::None) {
    if (look.head.empty()) return onFile("Empty file", path);
    return onFile("Not a video or image file we can read", path);
  }
  if (look.width == 0) return onFile("Not an image we can read (broken header)", path);
  if (look.width > kMaxStillSide || look.height > kMaxStillSide ||
      look.width * look.height > kMaxStillPixels) {
    return onFile("Image too large: " + std::to_string(look.width) + "×" +
                      std::to_string(look.height) + " pixels (limit " +
                      std::to_string(kMaxStillSide) + " on a side, " +
                      std::to_string(kMaxStillPixels / 1000000) + " megapixels)",
                  path);
  }
  return {};
}

// Every picture of a sequence passes the same gate as a still: OpenCV
// decodes them without asking us.
std::string sequenceProblem(const std::string& pattern) {
  constexpr int kFirstIndexes = 1000, kMostPictures = 100000;
  if (sequenceFile(pattern, 0).empty())
    return onFile("No such file, nor a pattern of numbered pictures (one %d)", pattern);
  std::error_code error;
  int first = 0;
  while (first < kFirstIndexes && !std::filesystem::exists(sequenceFile(pattern, first), error))
    ++first;
  if (first == kFirstIndexes) return onFile("No pictures match the pattern", pattern);
  for (int i = first; i < first + kMostPictures; ++i) {
    const std::string file = sequenceFile(pattern, i);
    if (!std::filesystem::exists(file, error)) break;
    const std::string problem = stillProblem(file, lookAtFile(file));
    if (!problem.empty()) return "In the sequence " + pattern + ": " + problem;
  }
  return {};
}

}  // namespace

cv::Rect centreCrop(cv::Size from, cv::Size to) {
  // Compare from.w / from.h with to.w / to.h without rounding.
  const long wide = long(from.width) * to.height;
  const long tall = long(from.height) * to.width;
  if (wide > tall) {
    const int width = int(std::max(1L, tall / to.height));
    return {(from.width - width) / 2, 0, width, from.height};
  }
  if (tall > wide) {
    const int height = int(std::max(1L, wide / to.width));
    return {0, (from.height - height) / 2, from.width, height};
  }
  return {0, 0, from.width, from.height};
}

cv::Mat toBgr8(cv::Mat picture) {
  if (picture.empty()) return {};
  // Each step lets go of what came before: a large deep still would
  // otherwise hold several copies at once.
  cv::Mat eight;
  switch (picture.depth()) {
    case CV_8U: eight = picture; break;
    case CV_8S: picture.convertTo(eight, CV_8U, 1, 128); break;
    case CV_16U: picture.convertTo(eight, CV_8U, 1.0 / 257.0); break;
    case CV_16S: picture.convertTo(eight, CV_8U, 1.0 / 257.0, 128); break;
    case CV_32F:
    case CV_64F: picture.convertTo(eight, CV_8U, 255.0); break;
    default: picture.convertTo(eight, CV_8U); break;
  }
  picture.release();
  cv::Mat bgr;
  switch (eight.channels()) {
    case 1: cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR); break;
    case 2: {  // grey and alpha
      std::vector<cv::Mat> planes;
      cv::split(eight, planes);
      eight.release();
      cv::Mat grey;
      cv::multiply(planes[0], planes[1], grey, 1.0 / 255.0);
      planes.clear();
      cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
      break;
    }
    case 3: bgr = eight.clone(); break;
    default: {  // BGRA: composite over black
      std::vector<cv::Mat> planes;
      cv::split(eight, planes);
      eight.release();
      for (int c = 0; c < 3; ++c)
        cv::multiply(planes[c], planes[3], planes[c], 1.0 / 255.0);
      planes.resize(3);
      cv::merge(planes, bgr);
      break;
    }
  }
  return bgr;
}

FileSource::FileSource(std::string path) : path_(std::move(path)) {
  problem_ = inspect();
}

std::string FileSource::name() const {
  return std::filesystem::path(path_).filename().string();
}

// Only the first bytes: listing many files must stay quick and small, and
// only formats we mean to read may reach a decoder (some of OpenCV's abort
// the program on a broken file).
std::string FileSource::inspect() {
  if (isImageSequence(path_)) {
    kind_ = Kind::Sequence;
    return sequenceProblem(path_);
  }
  const FileLook look = lookAtFile(path_);
  if (look.problem.empty() && look.picture == PictureFormat::None && isVideoContainer(look.head)) {
    kind_ = Kind::Video;
    return {};
  }
  kind_ = Kind::Still;
  const std::string problem = stillProblem(path_, look);
  if (!problem.empty()) return problem;
  nativeSize_ = cv::Size(int(look.width), int(look.height));
  nativeFps_ = 0;
  return {};
}

bool FileSource::openVideo() {
  video_.release();
  framesRead_ = 0;
  try {
    if (kind_ == Kind::Sequence) return video_.open(path_, cv::CAP_IMAGES);
    // Named backend: with CAP_ANY a file that will not open is also tried on
    // GStreamer and gphoto2, which scans the USB bus (seconds) and leaks.
    return video_.open(path_, cv::CAP_FFMPEG,
                       {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kVideoWaitMs,
                        cv::CAP_PROP_READ_TIMEOUT_MSEC, kVideoWaitMs});
  } catch (const cv::Exception&) {
    video_.release();
    return false;
  }
}

// On the capture thread, at the first grab: decoding may take a while.
std::string FileSource::load(StopSignal& stop) {
  still_.release();
  if (kind_ == Kind::Still) {
    try {
      still_ = toBgr8(cv::imread(path_, cv::IMREAD_UNCHANGED));
    } catch (const cv::Exception&) {
      still_.release();
    }
    if (still_.empty()) return onFile("Not an image we can read (broken picture data)", path_);
    nativeSize_ = still_.size();
    return {};
  }
  if (!openVideo() || !video_.isOpened()) {
    video_.release();
    return onFile("Not a video we can read", path_);
  }
  std::string notice;
  if (!readVideoFrame(picture_, stop, notice)) {
    video_.release();
    if (stop.requested()) return {};
    return onFile("The video has no frames we can read", path_);
  }
  nativeSize_ = picture_.size();
  nativeFps_ = video_.get(cv::CAP_PROP_FPS);
  firstPending_ = true;
  return {};
}

OpenResult FileSource::open(const VideoFormat& requested) {
  // Look afresh: the file may have changed since it was listed.
  problem_ = inspect();
  if (!problem_.empty()) return {OpenStatus::Failed, problem_};
  size_ = requested.width > 0 && requested.height > 0
              ? cv::Size(requested.width, requested.height)
              : nativeSize_;
  if (size_.area() == 0) size_ = cv::Size(640, 480);
  const double fps = requested.fps > 0 && std::isfinite(requested.fps)
                         ? requested.fps
                         : defaultFps;
  period_ = std::chrono::duration_cast<StopSignal::Clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  loaded_ = false;
  damageShown_ = false;
  deadline_ = StopSignal::Clock::now();
  return {};
}

bool FileSource::readVideoFrame(cv::Mat& picture, StopSignal& stop, std::string& notice) {
  try {
    if (video_.read(picture) && !picture.empty()) {
      ++framesRead_;
      return true;
    }
    if (stop.requested()) return false;
    // Fewer frames than the file declares: it is damaged there.
    const double declared = video_.get(cv::CAP_PROP_FRAME_COUNT);
    const long played = framesRead_;
    if (!damageShown_ && played > 0 && declared > played + std::max(2.0, declared / 50)) {
      damageShown_ = true;
      notice = "Video damaged after frame " + std::to_string(played) + " of " +
               std::to_string(long(declared)) + ": playing it from the start";
    }
    // End of the file: open it again rather than seek, so a file that is
    // gone or broken now shows up as a failure instead of a frozen picture.
    if (!openVideo() || stop.requested()) return false;
    if (video_.read(picture) && !picture.empty()) {
      ++framesRead_;
      return true;
    }
  } catch (const cv::Exception&) {
  }
  return false;
}

GrabResult FileSource::grab(cv::Mat& frame, StopSignal& stop) {
  if (!loaded_) {
    const std::string problem = load(stop);
    if (stop.requested()) return {GrabStatus::Stopped, {}};
    if (!problem.empty()) return {GrabStatus::Failed, problem};
    loaded_ = true;
  } else {
    // Frame times come from one running deadline, so the rate does not
    // drift; after a stall the schedule restarts instead of catching up.
    if (!stop.waitUntil(deadline_)) return {GrabStatus::Stopped, {}};
  }
  deadline_ += period_;
  const auto now = StopSignal::Clock::now();
  if (deadline_ < now) deadline_ = now + period_;

  std::string notice;
  const cv::Mat* source = &still_;
  if (kind_ != Kind::Still) {
    // The first picture was read while loading.
    if (firstPending_) {
      firstPending_ = false;
    } else if (!readVideoFrame(picture_, stop, notice)) {
      if (stop.requested()) return {GrabStatus::Stopped, {}};
      return {GrabStatus::Failed,
              "Camera disconnected: cannot read " + path_ + " any more"};
    }
    if (picture_.type() != CV_8UC3) picture_ = toBgr8(picture_);
    source = &picture_;
  }
  if (source->size() == size_) {
    // A video's picture is handed over whole and its buffer takes the next
    // one, which saves a full copy per frame; a still must stay as it is.
    if (source == &picture_) {
      cv::swap(picture_, frame);
    } else {
      source->copyTo(frame);
    }
  } else {
    const cv::Mat region = (*source)(centreCrop(source->size(), size_));
    // Area averaging only where linear would alias: it costs ten times more.
    const bool halfOrLess = size_.width * 2 <= region.cols &&
                            size_.height * 2 <= region.rows;
    cv::resize(region, frame, size_, 0, 0,
               halfOrLess ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  return {GrabStatus::Frame, notice};
}

void FileSource::close() {
  // Pixels are held only while open: a long list of files costs nothing.
  video_.release();
  picture_.release();
  still_.release();
  loaded_ = false;
}

std::vector<SizeOption> FileSource::sizeOptions(std::uint32_t) {
  if (nativeSize_.area() == 0) return {};
  std::vector<double> rates{5, 10, 15, 25, 30};
  if (nativeFps_ > 0 && std::find(rates.begin(), rates.end(), nativeFps_) ==
                            rates.end()) {
    rates.push_back(nativeFps_);
    std::sort(rates.begin(), rates.end());
  }
  std::vector<SizeOption> options{
      {nativeSize_.width, nativeSize_.height, rates}};
  for (const cv::Size common : {cv::Size(1280, 720), cv::Size(800, 600),
                                cv::Size(640, 480), cv::Size(320, 240)}) {
    if (common.width <= nativeSize_.width &&
        common.height <= nativeSize_.height && common != nativeSize_)
      options.push_back({common.width, common.height, rates});
  }
  return options;
}

std::vector<std::string> cameraFilesFromEnvironment() {
  return pathsFromEnvironment("QUILLO_CAMERA_FILES").value_or(std::vector<std::string>{});
}

}  // namespace quillo::camera

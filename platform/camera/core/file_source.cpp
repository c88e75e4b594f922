#include "platform/camera/core/file_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quillo::camera {
namespace {

constexpr double defaultFps = 25.0;

bool isImageSequence(const std::string& path) {
  return path.find('%') != std::string::npos;
}

// Named backends only: with CAP_ANY a file that will not open is also tried
// on GStreamer and gphoto2, which scans the USB bus (seconds) and leaks.
int videoBackend(const std::string& path) {
  return isImageSequence(path) ? cv::CAP_IMAGES : cv::CAP_FFMPEG;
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

cv::Mat toBgr8(const cv::Mat& picture) {
  if (picture.empty()) return {};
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
  cv::Mat bgr;
  switch (eight.channels()) {
    case 1: cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR); break;
    case 2: {  // grey and alpha
      std::vector<cv::Mat> planes;
      cv::split(eight, planes);
      cv::Mat grey;
      cv::multiply(planes[0], planes[1], grey, 1.0 / 255.0);
      cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
      break;
    }
    case 3: bgr = eight.clone(); break;
    default: {  // BGRA: composite over black
      std::vector<cv::Mat> planes;
      cv::split(eight, planes);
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
  problem_ = load();
  close();
}

std::string FileSource::name() const {
  return std::filesystem::path(path_).filename().string();
}

// Reads the file far enough to know its size; a message when it cannot.
std::string FileSource::load() {
  still_.release();
  video_.release();
  if (!isImageSequence(path_)) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_, error))
      return "File not found: " + path_;
    if (cv::haveImageReader(path_)) {
      still_ = toBgr8(cv::imread(path_, cv::IMREAD_UNCHANGED));
      if (still_.empty()) return "Cannot read the image " + path_;
      nativeSize_ = still_.size();
      nativeFps_ = 0;
      return {};
    }
  }
  if (!video_.open(path_, videoBackend(path_)) || !video_.isOpened())
    return "Cannot open the video " + path_;
  cv::Mat first;
  if (!video_.read(first) || first.empty()) {
    video_.release();  // no thread will read it; do not hold the file
    return "The video has no frames: " + path_;
  }
  nativeSize_ = first.size();
  nativeFps_ = video_.get(cv::CAP_PROP_FPS);
  return {};
}

std::string FileSource::open(const VideoFormat& requested) {
  // Read afresh: the file may have changed since it was listed.
  problem_ = load();
  if (!problem_.empty()) return problem_;
  size_ = requested.width > 0 && requested.height > 0
              ? cv::Size(requested.width, requested.height)
              : nativeSize_;
  const double fps = requested.fps > 0 && std::isfinite(requested.fps)
                         ? requested.fps
                         : defaultFps;
  period_ = std::chrono::duration_cast<StopSignal::Clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  // Video restarts from its first frame.
  if (video_.isOpened()) video_.set(cv::CAP_PROP_POS_FRAMES, 0);
  deadline_ = StopSignal::Clock::now();
  return {};
}

bool FileSource::readVideoFrame(cv::Mat& picture) {
  if (video_.read(picture) && !picture.empty()) return true;
  // End of the file: open it again rather than seek, so a file that is
  // gone or broken now shows up as a failure instead of a frozen picture.
  video_.release();
  if (!video_.open(path_, videoBackend(path_))) return false;
  return video_.read(picture) && !picture.empty();
}

GrabResult FileSource::grab(cv::Mat& frame, StopSignal& stop) {
  // Frame times come from one running deadline, so the rate does not
  // drift; after a stall the schedule restarts instead of catching up.
  if (!stop.waitUntil(deadline_)) return {GrabStatus::Stopped, {}};
  deadline_ += period_;
  const auto now = StopSignal::Clock::now();
  if (deadline_ < now) deadline_ = now + period_;

  const cv::Mat* source = &still_;
  if (still_.empty()) {
    if (!readVideoFrame(picture_))
      return {GrabStatus::Failed,
              "Camera disconnected: cannot read " + path_ + " any more"};
    if (picture_.type() != CV_8UC3) picture_ = toBgr8(picture_);
    source = &picture_;
  }
  if (source->size() == size_) {
    source->copyTo(frame);
  } else {
    const cv::Mat region = (*source)(centreCrop(source->size(), size_));
    // Area averaging only where linear would alias: it costs ten times more.
    const bool halfOrLess = size_.width * 2 <= region.cols &&
                            size_.height * 2 <= region.rows;
    cv::resize(region, frame, size_, 0, 0,
               halfOrLess ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  return {};
}

void FileSource::close() {
  video_.release();
  picture_.release();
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
  std::vector<std::string> paths;
  const char* list = std::getenv("QUILLO_CAMERA_FILES");
  if (list == nullptr) return paths;
  std::string rest = list;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find(':', start);
    std::string path = rest.substr(start, end - start);
    if (!path.empty()) paths.push_back(std::move(path));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace quillo::camera

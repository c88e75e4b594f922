#include "platform/camera/core/file_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/camera/core/camera_environment.h"
#include "platform/camera/core/format_choice.h"
#include "platform/camera/core/on_this_thread.h"
#include "platform/image/picture_file.h"

namespace quillo::camera {
namespace {

constexpr double defaultFps = 25.0;
// A read of the video that takes longer is given up: it is not a slow
// decode but a file that never gives a picture (gigabytes of nothing).
constexpr int kVideoWaitMs = 30000;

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

std::string videoProblem(const std::string& path, const FileLook& look) {
  return videoSizeProblem(path, look.width, look.height);
}

std::string scansProblem(const std::string& path, const FileLook& look) {
  if (look.scans <= kMaxJpegScans) return {};
  return onFile("Not an image we can show: a JPEG of more than " + std::to_string(kMaxJpegScans) +
                    " scans, which would take minutes to decode",
                path);
}

constexpr int kFirstIndexes = 1000, kMostPictures = 100000;

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The first picture of a sequence; -1 when there is none.
int firstPicture(const std::string& pattern) {
  for (int i = 0; i < kFirstIndexes; ++i)
    if (fileExists(sequenceFile(pattern, i))) return i;
  return -1;
}

// Every picture of a sequence passes the same gate as a still: at listing,
// and again each time it is decoded.
std::string sequenceProblem(const std::string& pattern) {
  if (sequenceFile(pattern, 0).empty())
    return onFile("No such file, nor a pattern of numbered pictures (one %d)", pattern);
  const int first = firstPicture(pattern);
  if (first < 0) return onFile("No pictures match the pattern", pattern);
  for (int i = first; i < first + kMostPictures; ++i) {
    const std::string file = sequenceFile(pattern, i);
    if (!fileExists(file)) break;
    const std::string problem = stillProblem(file, lookAtFile(file));
    if (!problem.empty()) return "In the sequence " + pattern + ": " + problem;
  }
  return {};
}

// A JPEG's EXIF orientation as the picture is to be seen.
void orient(cv::Mat& picture, int orientation) {
  switch (orientation) {
    case 2: cv::flip(picture, picture, 1); break;
    case 3: cv::rotate(picture, picture, cv::ROTATE_180); break;
    case 4: cv::flip(picture, picture, 0); break;
    case 5: cv::transpose(picture, picture); break;
    case 6: cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE); break;
    case 7:
      cv::transpose(picture, picture);
      cv::rotate(picture, picture, cv::ROTATE_180);
      break;
    case 8: cv::rotate(picture, picture, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: break;
  }
}

// Decodes one picture file after the gate, reading the very file the gate
// looked at; 8-bit BGR, turned as its EXIF tag says.
std::string decodePicture(const std::string& path, cv::Mat& out) {
  out.release();
  const OpenedFile file(path, LookDepth::Scans);
  std::string problem = stillProblem(path, file.look());
  if (problem.empty()) problem = scansProblem(path, file.look());
  if (!problem.empty()) return problem;
  try {
    out = toBgr8(cv::imread(file.openPath(), cv::IMREAD_UNCHANGED));
  } catch (const cv::Exception&) {
    out.release();
  }
  if (out.empty()) return onFile("Not an image we can read (broken picture data)", path);
  orient(out, file.look().orientation);
  return {};
}

cv::Size orientedSize(const FileLook& look) {
  const bool turned = look.orientation >= 5 && look.orientation <= 8;
  return turned ? cv::Size(int(look.height), int(look.width))
                : cv::Size(int(look.width), int(look.height));
}

// The picture at the frame size: its middle part at the frame's aspect.
void fitTo(const cv::Mat& picture, cv::Size size, cv::Mat& frame, AreaShrink& shrink) {
  const cv::Mat region = picture(centreCrop(picture.size(), size));
  // Area averaging only where linear would alias.
  const bool halfOrLess = size.width * 2 <= region.cols && size.height * 2 <= region.rows;
  if (halfOrLess) {
    shrink(region, frame, size);
  } else {
    cv::resize(region, frame, size, 0, 0, cv::INTER_LINEAR);
  }
}

// A decode that takes longer is said to be slow, and waited for.
constexpr auto kSlowAfter = std::chrono::milliseconds(1500);

}  // namespace

std::string videoSizeProblem(const std::string& path, long width, long height) {
  if (width > kMaxVideoSide || height > kMaxVideoSide ||
      width * height > kMaxVideoPixels) {
    return onFile("Video too large: " + std::to_string(width) + "×" +
                      std::to_string(height) + " pixels (limit " +
                      std::to_string(kMaxVideoSide) + " on a side, " +
                      std::to_string(kMaxVideoPixels / 100000 / 10.0).substr(0, 3) +
                      " megapixels)",
                  path);
  }
  return {};
}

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
    case 3: bgr = eight; break;  // already what we need: no copy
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

// What the decode thread works on: a job holds it, so a job that outlives
// its source (stopped while decoding) still has it.
struct FileSource::Reader {
  std::string path;
  Kind kind = Kind::Video;
  cv::Size size;  // a still is scaled to it once
  VideoFile video;
  long framesRead = 0;
  double lastPositionMs = 0;
  bool damageShown = false;  // said once per open, not at every loop
  int sequenceFirst = -1;
  int sequenceNext = -1;
  cv::Mat picture;
  cv::Size nativeSize;
  double nativeFps = 0;
  bool ok = false;
  std::string message;  // why not ok; with ok, a notice

  bool openVideo() {
    video.release();
    framesRead = 0;
    lastPositionMs = 0;
    // The wait only ends reads that never finish; a slow decode is waited
    // for. Pictures past the limits are refused before they are converted.
    return video.open(path, std::chrono::milliseconds(kVideoWaitMs),
                      {kMaxVideoSide, kMaxVideoPixels});
  }

  bool readOne() {
    if (!video.read(picture) || picture.empty()) return false;
    ++framesRead;
    lastPositionMs = video.positionMs();
    return true;
  }

  // The container's frame count is exact for some files and only an
  // estimate (duration times rate) for others, such as a variable-rate
  // Matroska clip: a clip is damaged when it ends short of its declared
  // length in time as well as in frames.
  bool endedShort() const {
    const double declared = video.declaredFrames();
    const double fps = video.fps();
    if (framesRead == 0 || !(declared > framesRead + std::max(2.0, declared / 50))) return false;
    if (!(fps > 0)) return true;
    const double declaredMs = declared / fps * 1000.0;
    return lastPositionMs + std::max(3000.0 / fps, declaredMs / 50) < declaredMs;
  }

  void readVideoFrame() {
    ok = false;
    message.clear();
    if (readOne()) {
      ok = true;
      return;
    }
    if (refused()) return;
    if (!damageShown && endedShort()) {
      damageShown = true;
      message = "Video damaged after frame " + std::to_string(framesRead) + " of " +
                std::to_string(long(video.declaredFrames())) + ": playing it from the start";
    }
    // End of the file: open it again rather than seek, so a file that is
    // gone or broken now shows up as a failure instead of a frozen picture.
    // The gate looks at it afresh: it may be another file by now.
    const FileLook look = lookAtFile(path);
    if (look.video == VideoContainer::None || !videoProblem(path, look).empty()) return;
    if (openVideo() && readOne()) ok = true;
    else refused();
  }

  // The next picture of a sequence that passes the gate; one that does not
  // is skipped with a notice, and the sequence plays on.
  void readSequencePicture() {
    ok = false;
    message.clear();
    if (sequenceNext < 0) sequenceFirst = sequenceNext = firstPicture(path);
    const int start = sequenceNext;
    bool wrapped = false;
    std::string skipped;
    while (sequenceFirst >= 0) {
      if (!fileExists(sequenceFile(path, sequenceNext))) {
        if (wrapped) break;
        wrapped = true;
        sequenceFirst = sequenceNext = firstPicture(path);
        continue;
      }
      if (wrapped && sequenceNext >= start) break;  // each picture tried once
      const std::string file = sequenceFile(path, sequenceNext++);
      const std::string problem = decodePicture(file, picture);
      if (problem.empty()) {
        ok = true;
        message = skipped;
        return;
      }
      skipped = "Picture skipped: " + problem;
    }
    if (sequenceFirst < 0) message = onFile("No pictures match the pattern", path);
    else message = "In the sequence " + path + ": no picture we can read; " + skipped;
  }

  // The pictures may be larger than the container declared: the reader
  // refuses them before converting one.
  bool refused() {
    const cv::Size size = video.refusedSize();
    if (size.width <= 0) return false;
    ok = false;
    message = videoSizeProblem(path, size.width, size.height);
    video.release();
    picture.release();
    return true;
  }

  void loadStill() {
    ok = false;
    message = decodePicture(path, picture);
    if (!message.empty()) return;
    nativeSize = picture.size();
    // Scaled once here: the frames are copies of it.
    if (picture.size() != size) {
      cv::Mat scaled;
      AreaShrink shrink;
      fitTo(picture, size, scaled, shrink);
      picture = scaled;
    }
    ok = true;
  }

  void loadVideo() {
    ok = false;
    message.clear();
    if (kind == Kind::Sequence) {
      readSequencePicture();
    } else if (!openVideo() || !video.isOpened()) {
      video.release();
      message = onFile("Not a video we can read", path);
      return;
    } else if (!readOne()) {
      if (!refused()) message = onFile("The video has no frames we can read", path);
      video.release();
      return;
    } else {
      ok = true;
      nativeFps = video.fps();
    }
    if (!ok) return;
    nativeSize = picture.size();
  }
};

FileSource::FileSource(std::string path)
    : path_(std::move(path)), reader_(std::make_shared<Reader>()) {
  problem_ = inspect(LookDepth::Header);
}

std::string FileSource::name() const {
  return std::filesystem::path(path_).filename().string();
}

// Only the first bytes: listing many files must stay quick and small, and
// only formats we mean to read may reach a decoder (some of OpenCV's abort
// the program on a broken file).
std::string FileSource::inspect(LookDepth depth) {
  if (isImageSequence(path_)) {
    kind_ = Kind::Sequence;
    return sequenceProblem(path_);
  }
  const FileLook look = lookAtFile(path_, depth);
  if (look.problem.empty() && look.video != VideoContainer::None) {
    kind_ = Kind::Video;
    if (look.width > 0) nativeSize_ = cv::Size(int(look.width), int(look.height));
    return videoProblem(path_, look);
  }
  kind_ = Kind::Still;
  std::string problem = stillProblem(path_, look);
  if (problem.empty()) problem = scansProblem(path_, look);
  if (!problem.empty()) return problem;
  nativeSize_ = orientedSize(look);
  nativeFps_ = 0;
  return {};
}

GrabResult FileSource::decode(std::function<void(Reader&)> work, StopSignal& stop) {
  const DecodeWorker::Wait wait = worker_.run(
      [reader = reader_, work = std::move(work)] { work(*reader); }, stop, kSlowAfter);
  if (wait == DecodeWorker::Wait::Stopped) return {GrabStatus::Stopped, {}};
  if (wait == DecodeWorker::Wait::Slow) {
    return {GrabStatus::Waiting,
            "Reading " + path_ + " is slow: waiting for its next picture"};
  }
  return {reader_->ok ? GrabStatus::Frame : GrabStatus::Failed, reader_->message};
}

OpenResult FileSource::open(const VideoFormat& requested) {
  // Look afresh: the file may have changed since it was listed.
  problem_ = inspect(LookDepth::Scans);
  if (!problem_.empty()) return {OpenStatus::Failed, problem_};
  size_ = requested.width > 0 && requested.height > 0
              ? cv::Size(requested.width, requested.height)
              : nativeSize_;
  if (size_.area() == 0) size_ = cv::Size(640, 480);
  // Asked for more than a frame may hold: the same aspect, smaller.
  while (long(size_.width) * size_.height > kMaxFramePixels)
    size_ = cv::Size(std::max(1, size_.width / 2), std::max(1, size_.height / 2));
  const double fps = requested.fps > 0 && std::isfinite(requested.fps)
                         ? requested.fps
                         : defaultFps;
  period_ = std::chrono::duration_cast<StopSignal::Clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  // A decode left from before is not ours any more.
  worker_.forget();
  reader_ = std::make_shared<Reader>();
  reader_->path = path_;
  reader_->kind = kind_;
  reader_->size = size_;
  loaded_ = false;
  deadline_ = StopSignal::Clock::now();
  return {};
}

GrabResult FileSource::grab(cv::Mat& frame, StopSignal& stop) {
  if (!reader_ || reader_->path.empty()) return {GrabStatus::Failed, onFile("Not open", path_)};
  std::string notice;
  if (!loaded_) {
    // On the decode thread: decoding may take a while, and a stop must not
    // wait for it.
    const GrabResult loaded = decode(
        [](Reader& r) { r.kind == Kind::Still ? r.loadStill() : r.loadVideo(); }, stop);
    if (loaded.status != GrabStatus::Frame) return loaded;
    notice = loaded.message;
    Reader& r = *reader_;
    nativeSize_ = r.nativeSize;
    if (r.nativeFps > 0) nativeFps_ = r.nativeFps;
    if (kind_ == Kind::Still) {
      still_ = std::move(r.picture);
    } else {
      picture_ = std::move(r.picture);
      firstPending_ = true;
    }
    loaded_ = true;
  } else {
    // Frame times come from one running deadline, so the rate does not
    // drift; after a stall the schedule restarts instead of catching up.
    if (!stop.waitUntil(deadline_)) return {GrabStatus::Stopped, {}};
  }

  if (kind_ == Kind::Still) {
    // Decoded and scaled once: a repeat is a copy.
    still_.copyTo(frame);
  } else {
    // The first picture was read while loading.
    if (firstPending_) {
      firstPending_ = false;
    } else {
      // Its buffer takes the next picture, unless a read is still going on.
      if (!worker_.pending()) reader_->picture = std::move(picture_);
      const GrabResult read = decode(
          [](Reader& r) {
            r.kind == Kind::Sequence ? r.readSequencePicture() : r.readVideoFrame();
          },
          stop);
      if (read.status == GrabStatus::Stopped || read.status == GrabStatus::Waiting) return read;
      if (read.status != GrabStatus::Frame) {
        const std::string why = reader_->message;
        return {GrabStatus::Failed, why.find(path_) != std::string::npos
                                        ? why
                                        : "Camera disconnected: cannot read " + path_ +
                                              " any more"};
      }
      picture_ = std::move(reader_->picture);
      notice = read.message;
    }
    if (picture_.empty()) return {GrabStatus::Failed, onFile("Not a video we can read", path_)};
    if (picture_.size() == size_) {
      // A video's picture is handed over whole and its buffer takes the
      // next one, which saves a full copy per frame.
      cv::swap(picture_, frame);
    } else {
      onThisThread([&] { fitTo(picture_, size_, frame, shrink_); });
    }
  }
  deadline_ += period_;
  const auto now = StopSignal::Clock::now();
  if (deadline_ < now) deadline_ = now + period_;
  return {GrabStatus::Frame, notice};
}

void FileSource::close() {
  // Pixels are held only while open: a long list of files costs nothing. A
  // decode still running keeps its own until it ends.
  worker_.forget();
  reader_ = std::make_shared<Reader>();
  picture_.release();
  still_.release();
  loaded_ = false;
}

std::vector<SizeOption> FileSource::sizeOptions(std::uint32_t) {
  if (nativeSize_.area() == 0) return {};
  std::vector<double> rates(std::begin(commonFrameRates), std::end(commonFrameRates));
  if (nativeFps_ > 0 && std::find(rates.begin(), rates.end(), nativeFps_) == rates.end())
    rates.push_back(nativeFps_);
  std::sort(rates.begin(), rates.end());
  // Its own size, or halved until a frame fits; then the common smaller ones.
  cv::Size own = nativeSize_;
  while (long(own.width) * own.height > kMaxFramePixels)
    own = cv::Size(std::max(1, own.width / 2), std::max(1, own.height / 2));
  std::vector<SizeOption> options{{own.width, own.height, rates}};
  for (const FrameSize common : commonFrameSizes) {
    if (common.width <= own.width && common.height <= own.height &&
        cv::Size(common.width, common.height) != own)
      options.push_back({common.width, common.height, rates});
  }
  return options;
}

std::vector<std::string> cameraFilesFromEnvironment() {
  return pathsFromEnvironment("QUILLO_CAMERA_FILES").value_or(std::vector<std::string>{});
}

}  // namespace quillo::camera

#include "recognition/shape_detector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/colour_blobs.h"

namespace quillo {
namespace {

constexpr int kMinimumArea = 50;
constexpr double kAspectTolerance = 0.15;
constexpr double kDistanceScale = 1000.0;
constexpr int kDistanceLimit = 45;
constexpr double kSignatureScale = 100000.0;
constexpr double kSignatureTolerance = 100.0;

const cv::Scalar kMidLineColour(255, 0, 0);
const cv::Scalar kBoxColour(255, 255, 0);

Template programTemplate;

TemplateStatus failure(const std::string& path, const std::string& problem) {
  return {false, "The template image \"" + path + "\" " + problem +
                     ". Quillo needs a greyscale silhouette (white on black) named " +
                     kTemplateFileName + " in the folder of the program."};
}

std::optional<double> signatureOf(const cv::Moments& m) {
  const double spread = m.mu20 + m.mu02;
  // Two distinct pixels already give a spread of 0.5; below that all pixels
  // lie in one point and the figure is undefined.
  if (m.m00 < 2.0 || !(spread >= 0.25)) return std::nullopt;
  return m.m00 * kSignatureScale / spread;
}

void markBlobs(cv::Mat& image, const cv::Mat& ycrcb, const BlobList& blobs, const Template& tmpl,
               const ThresholdTable& thresholds) {
  if (!tmpl.valid()) return;
  const int count = std::clamp<int>(blobs.count, 0, kMaxBlobs);
  for (int i = 0; i < count; ++i) judgeBlob(image, ycrcb, blobs.blobs[i], tmpl, thresholds);
}

bool hasPictureSignature(std::string_view head) {
  for (const std::string_view magic : {std::string_view("\x89PNG\r\n\x1a\n", 8),
                                       std::string_view("\xff\xd8\xff", 3),
                                       std::string_view("BM", 2)}) {
    if (head.substr(0, magic.size()) == magic) return true;
  }
  return false;
}

bool imagesFit(const cv::Mat& image, const cv::Mat& ycrcb) {
  return image.type() == CV_8UC3 && ycrcb.type() == CV_8UC3 && !image.empty() &&
         image.size() == ycrcb.size();
}

// The end point lies one column past the picture; the drawing clips it.
void drawMidLine(cv::Mat& image) {
  const int yMid = midLineRow(image.rows);
  cv::line(image, cv::Point(0, yMid), cv::Point(image.cols, yMid), kMidLineColour, 1, cv::LINE_AA, 0);
}

}  // namespace

std::optional<double> MomentSignature(const cv::Mat& image) {
  if (image.empty() || image.channels() != 1) return std::nullopt;
  return signatureOf(cv::moments(image, true));
}

TemplateStatus makeTemplate(const cv::Mat& grey, Template& out) {
  if (grey.empty() || grey.type() != CV_8UC1) return {false, "is not an 8-bit grey image"};
  const std::optional<double> signature = MomentSignature(grey);
  if (!signature) {
    return {false, "has fewer than two silhouette (non-zero) pixels, or all of them lie in one point"};
  }
  out.image = grey.clone();
  out.aspect = static_cast<double>(grey.cols) / static_cast<double>(grey.rows);
  out.signature = *signature;
  return {true, {}};
}

TemplateStatus loadTemplateFile(const std::string& path, Template& out) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return failure(path, "is missing");
  if (std::filesystem::is_directory(status)) return failure(path, "is a folder, not an image file");
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (file.peek() == std::ifstream::traits_type::eof()) return failure(path, "is empty (0 bytes)");
    // OpenCV hands a file to whichever decoder claims its first bytes, and
    // some (DICOM's) abort the program on a broken file: let only the
    // decoders of the usual picture formats see it.
    char head[8] = {};
    file.read(head, sizeof head);
    if (!hasPictureSignature(std::string_view(head, std::size_t(file.gcount())))) {
      return failure(path, "is not an image that can be decoded (PNG, JPEG or BMP expected)");
    }
  }
  cv::Mat grey;
  try {
    grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    grey.release();
  }
  if (grey.empty()) return failure(path, "is not an image that can be decoded (PNG expected)");
  TemplateStatus made = makeTemplate(grey, out);
  if (!made.ok) return failure(path, made.message);
  return made;
}

std::string executableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return {};
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

TemplateStatus LoadTemplate() {
  const std::string folder = executableFolder();
  if (folder.empty()) {
    return {false, std::string("The folder of the running program is unknown (/proc/self/exe "
                               "cannot be read), so the template image ") +
                       kTemplateFileName + " cannot be found."};
  }
  return loadTemplateFile(folder + kTemplateFileName, programTemplate);
}

const Template& CurrentTemplate() { return programTemplate; }

bool passesSizeCheck(int area) { return area > kMinimumArea; }

bool passesAspectCheck(int width, int height, double templateAspect) {
  if (height <= 0) return false;
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  return !(std::abs(ratio - templateAspect) > kAspectTolerance);
}

int scaledShapeDistance(double distance) {
  const double scaled = std::nearbyint(distance * kDistanceScale);
  // Out-of-range and NaN distances count as far away.
  if (!(scaled >= 0.0 && scaled < 1e9)) return 1000000000;
  return static_cast<int>(scaled);
}

bool passesShapeCheck(double distance) { return scaledShapeDistance(distance) <= kDistanceLimit; }

bool passesSignatureCheck(double signature, double templateSignature) {
  return std::abs(signature - templateSignature) <= kSignatureTolerance;
}

int midLineRow(int height) { return static_cast<int>(std::nearbyint(height / 2.0)); }

Verdict judgeBlob(cv::Mat& image, const cv::Mat& ycrcb, const BlobInfo& blob, const Template& tmpl,
                  const ThresholdTable& thresholds) {
  if (!passesSizeCheck(blob.area)) return Verdict::TooSmall;
  if (!passesAspectCheck(blob.width, blob.height, tmpl.aspect)) return Verdict::WrongAspect;
  const cv::Rect rect(blob.left, blob.top, blob.width, blob.height);
  // A box that does not lie inside both images has no mask to judge.
  if (!tmpl.valid() || !imagesFit(image, ycrcb) ||
      (rect & cv::Rect(0, 0, ycrcb.cols, ycrcb.rows)) != rect) {
    return Verdict::NoSignature;
  }

  cv::Mat blobColorImage(rect.size(), CV_8UC3);
  cv::Mat blobMask(rect.size(), CV_8UC1);
  ycrcb(rect).copyTo(blobColorImage);
  const std::int32_t* t = thresholds.values;
  cv::inRange(blobColorImage, cv::Scalar(t[0], t[2], t[4]), cv::Scalar(t[1], t[3], t[5]), blobMask);

  // Without a signature the mask is empty or a point: never compared, never painted.
  const std::optional<double> signature = MomentSignature(blobMask);
  if (!signature) return Verdict::NoSignature;
  const double distance = cv::matchShapes(blobMask, tmpl.image, cv::CONTOURS_MATCH_I2, 0.0);
  if (!passesShapeCheck(distance)) return Verdict::ShapeDiffers;
  if (!passesSignatureCheck(*signature, tmpl.signature)) return Verdict::SignatureDiffers;

  blobColorImage.setTo(cv::Scalar::all(0));
  const cv::Mat none = cv::Mat::zeros(rect.size(), CV_8UC1);
  cv::merge(std::vector<cv::Mat>{none, blobMask, none}, blobColorImage);
  blobColorImage.copyTo(image(rect), blobMask);
  cv::rectangle(image, cv::Point(blob.left - 1, blob.top - 1),
                cv::Point(blob.left + blob.width, blob.top + blob.height), kBoxColour, 1,
                cv::LINE_AA, 0);
  return Verdict::Marked;
}

void findShapes(cv::Mat& image, const cv::Mat& ycrcb, const Template& tmpl,
                const ThresholdTable& thresholds) {
  if (!imagesFit(image, ycrcb)) return;
  drawMidLine(image);
  BlobPass pass;
  markBlobs(image, ycrcb, labelColorBlobs(ycrcb, thresholds, pass), tmpl, thresholds);
  releaseBlobStorage(pass);
}

void FindShapes(cv::Mat& image, const cv::Mat& ycrcb) {
  if (!imagesFit(image, ycrcb)) return;
  drawMidLine(image);
  markBlobs(image, ycrcb, LabelColorBlobs(ycrcb), programTemplate, ColorThresholds());
  ReleaseBlobStorage();
}

}  // namespace quillo

#include "recognition/shape_detector.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "recognition/color_blobs.h"

namespace quillo {
namespace {

constexpr int kMinimumArea = 50;
constexpr double kAspectTolerance = 0.15;
constexpr double kDistanceScale = 1000.0;
constexpr int kDistanceLimit = 45;
constexpr double kSignatureTolerance = 100.0;

const cv::Scalar kMidLineColor(255, 0, 0);
const cv::Scalar kBoxColor(255, 255, 0);

void markBlobs(cv::Mat& image, const cv::Mat& ycrcb, const BlobList& blobs, const Template& tmpl,
               const ThresholdTable& thresholds) {
  if (!tmpl.valid()) return;
  const int count = std::clamp<int>(blobs.count, 0, kMaxBlobs);
  for (int i = 0; i < count; ++i) judgeBlob(image, ycrcb, blobs.blobs[i], tmpl, thresholds);
}

bool imagesFit(const cv::Mat& image, const cv::Mat& ycrcb) {
  return image.type() == CV_8UC3 && ycrcb.type() == CV_8UC3 && !image.empty() &&
         image.size() == ycrcb.size();
}

// The end point lies one column past the picture; the drawing clips it.
void drawMidLine(cv::Mat& image) {
  const int yMid = midLineRow(image.rows);
  cv::line(image, cv::Point(0, yMid), cv::Point(image.cols, yMid), kMidLineColor, 1, cv::LINE_AA, 0);
}

}  // namespace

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
                cv::Point(blob.left + blob.width, blob.top + blob.height), kBoxColor, 1,
                cv::LINE_AA, 0);
  return Verdict::Marked;
}

void markShapesWith(cv::Mat& image, const cv::Mat& ycrcb, const BlobList& blobs,
                    const Template& tmpl, const ThresholdTable& thresholds) {
  if (!imagesFit(image, ycrcb)) return;
  drawMidLine(image);
  markBlobs(image, ycrcb, blobs, tmpl, thresholds);
}

void findShapesWith(cv::Mat& image, const cv::Mat& ycrcb, const Template& tmpl,
                    const ThresholdTable& thresholds) {
  if (!imagesFit(image, ycrcb)) return;
  BlobPass pass;
  markShapesWith(image, ycrcb, labelColorBlobsWith(ycrcb, thresholds, pass), tmpl, thresholds);
  releaseBlobStorageOf(pass);
}

}  // namespace quillo

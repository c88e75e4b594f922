#include "recognition/shape_detector.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "recognition/candidate_moments.h"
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
const cv::Vec3b kPaintColor(0, 255, 0);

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

namespace {

cv::Rect boxOf(const BlobInfo& blob) { return {blob.left, blob.top, blob.width, blob.height}; }

// The verdict of the checks before the mask, or none for a candidate.
std::optional<Verdict> preCheck(const cv::Mat& image, const RunLengthImage& runs,
                                const BlobInfo& blob, const Template& tmpl) {
  if (!passesSizeCheck(blob.area)) return Verdict::TooSmall;
  if (!passesAspectCheck(blob.width, blob.height, tmpl.aspect)) return Verdict::WrongAspect;
  // A box that does not lie inside the picture and its runs has no mask to judge.
  if (!tmpl.valid() || image.type() != CV_8UC3 || image.cols != runs.width ||
      image.rows != runs.height || !boxInsideRuns(runs, boxOf(blob))) {
    return Verdict::NoSignature;
  }
  return std::nullopt;
}

Verdict judgeCandidate(cv::Mat& image, const RunLengthImage& runs, const BlobInfo& blob,
                       const Template& tmpl, const CandidateMoments& moments) {
  const cv::Rect rect = boxOf(blob);
  // Without a signature the mask is empty or a point: never compared, never painted.
  const std::optional<double> signature = momentSignatureOf(moments.binary);
  if (!signature) return Verdict::NoSignature;
  const double distance = shapeDistanceI2(huMomentsOf(moments.grey), tmpl.hu);
  if (!passesShapeCheck(distance)) return Verdict::ShapeDiffers;
  if (!passesSignatureCheck(*signature, tmpl.signature)) return Verdict::SignatureDiffers;

  forEachMaskStretch(runs, rect, [&image](int y, int xBegin, int xEnd) {
    cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
    std::fill(row + xBegin, row + xEnd, kPaintColor);
  });
  cv::rectangle(image, cv::Point(blob.left - 1, blob.top - 1),
                cv::Point(blob.left + blob.width, blob.top + blob.height), kBoxColor, 1,
                cv::LINE_AA, 0);
  return Verdict::Marked;
}

// Every candidate's moments first, in one go, so boxes inside boxes share
// the work; then each blob judged and marked in list order.
void markBlobs(cv::Mat& image, const RunLengthImage& runs, const BlobList& blobs,
               const Template& tmpl) {
  if (!tmpl.valid()) return;
  const int count = std::clamp<int>(blobs.count, 0, kMaxBlobs);
  std::vector<cv::Rect> boxes;
  for (int i = 0; i < count; ++i) {
    if (!preCheck(image, runs, blobs.blobs[i], tmpl)) boxes.push_back(boxOf(blobs.blobs[i]));
  }
  const std::vector<CandidateMoments> moments = candidateMomentsOf(runs, boxes);
  std::size_t next = 0;
  for (int i = 0; i < count; ++i) {
    if (!preCheck(image, runs, blobs.blobs[i], tmpl)) {
      judgeCandidate(image, runs, blobs.blobs[i], tmpl, moments[next++]);
    }
  }
}

}  // namespace

Verdict judgeBlob(cv::Mat& image, const RunLengthImage& runs, const BlobInfo& blob,
                  const Template& tmpl) {
  if (const std::optional<Verdict> early = preCheck(image, runs, blob, tmpl)) return *early;
  // The mask's moments straight from the runs: no cut-out, no range test.
  return judgeCandidate(image, runs, blob, tmpl, candidateMoments(runs, boxOf(blob)));
}

void markShapesWith(cv::Mat& image, const RunLengthImage& runs, const BlobList& blobs,
                    const Template& tmpl) {
  if (image.type() != CV_8UC3 || image.empty()) return;
  drawMidLine(image);
  markBlobs(image, runs, blobs, tmpl);
}

void findShapesWith(cv::Mat& image, const cv::Mat& ycrcb, const Template& tmpl,
                    const ThresholdTable& thresholds) {
  if (!imagesFit(image, ycrcb)) return;
  BlobPass pass;
  const BlobList& blobs = labelColorBlobsWith(ycrcb, thresholds, pass);
  markShapesWith(image, *pass.record, blobs, tmpl);
  releaseBlobStorageOf(pass);
}

}  // namespace quillo

#include "detect/core/frame_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "detect/core/shape_heading.h"
#include "recognition/shape_detector.h"

namespace quillo::detect {

struct FrameReporter::Reference {
  Template turned;                        // the template with its aspect turned a quarter turn
  std::optional<double> heading;          // the template's own axis and sense
};

namespace {

std::string formatted(const char* format, double a, double b = 0, double c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Figures printed to enough places that a failed check never reads as a pass.
std::string aspectFailure(double aspect, double templateAspect) {
  int places = 2;
  for (; places < 6; ++places) {
    const double scale = std::pow(10.0, places);
    const double shown = std::nearbyint(aspect * scale) - std::nearbyint(templateAspect * scale);
    if (std::abs(shown) > kAspectTolerance * scale) break;
  }
  char text[96];
  std::snprintf(text, sizeof text, "aspect %.*f, the template's is %.*f ± %.2f", places, aspect,
                places, templateAspect, kAspectTolerance);
  return text;
}

std::string signatureFailure(double off) {
  const double magnitude = std::abs(off);
  if (std::nearbyint(magnitude) > kSignatureTolerance)
    return formatted("signature %.0f off, needs %.0f or less", magnitude, kSignatureTolerance);
  return formatted("signature %.2f off, needs %.0f or less", magnitude, kSignatureTolerance);
}

// The first check failed, in a user's words; empty when it passed them all.
std::string failureOf(const BlobMeasures& m, const BlobInfo& blob, const Template& tmpl) {
  switch (m.verdict) {
    case Verdict::TooSmall:
      return formatted("area %.0f, needs more than %.0f", blob.area, kMinimumArea);
    case Verdict::WrongAspect: return aspectFailure(m.aspect, tmpl.aspect);
    case Verdict::NoSignature:
      return "no shape to measure: its in-colour pixels in the box are none or one point";
    case Verdict::ShapeDiffers:
      return formatted("shape distance %.0f, needs %.0f or less",
                       scaledShapeDistance(m.distance.value_or(0)), kDistanceLimit);
    case Verdict::SignatureDiffers: return signatureFailure(*m.signature - tmpl.signature);
    case Verdict::Marked: return {};
  }
  return {};
}

Match matchOf(const BlobInfo& blob, const BlobMeasures& m, const Template& tmpl,
              const std::optional<double>& templateHeading) {
  Match match;
  match.box = cv::Rect(blob.left, blob.top, blob.width, blob.height);
  const cv::Moments& moments = m.moments->binary;
  match.centroid = {blob.left + moments.m10 / moments.m00, blob.top + moments.m01 / moments.m00};
  match.area = blob.area;
  match.distance = scaledShapeDistance(*m.distance);
  match.signature = *m.signature - tmpl.signature;
  const ShapeHeading heading = shapeHeadingOf(moments);
  match.orientation = heading.axisDegrees.value_or(0.0);
  if (heading.headingDegrees && templateHeading)
    match.direction = turnBetween(*templateHeading, *heading.headingDegrees);
  return match;
}

}  // namespace

FrameReporter::FrameReporter(const Template& tmpl, ReportOptions options)
    : tmpl_(&tmpl), options_(options) {
  auto reference = std::make_shared<Reference>();
  reference->turned = tmpl;
  if (tmpl.valid()) {
    reference->turned.aspect = 1.0 / tmpl.aspect;
    reference->heading = shapeHeadingOf(cv::moments(tmpl.image, true)).headingDegrees;
  }
  reference_ = std::move(reference);
}

const Template& FrameReporter::templ() const { return *tmpl_; }

void FrameReporter::report(const RunLengthImage& runs, const BlobList& blobs,
                           FrameReport& out) const {
  out.matches.clear();
  out.regions.clear();
  out.regionsLeftOut = 0;
  const Template& tmpl = *tmpl_;
  if (!tmpl.valid()) return;
  const int count = std::clamp<int>(blobs.count, 0, kMaxBlobs);
  if (options_.explain) out.regionsLeftOut = std::max<long>(0, long(runs.labelled) - count);
  for (int i = 0; i < count; ++i) {
    const BlobInfo& blob = blobs.blobs[i];
    const BlobMeasures measures = measureBlob(runs, blob, tmpl);
    const BlobMeasures* taken = measures.verdict == Verdict::Marked ? &measures : nullptr;
    // Only what the program's own aspect check turns away is tried turned.
    std::optional<BlobMeasures> turned;
    if (options_.anyTurn && measures.verdict == Verdict::WrongAspect &&
        passesAspectCheck(blob.width, blob.height, reference_->turned.aspect)) {
      turned = measureBlob(runs, blob, reference_->turned);
      if (turned->verdict == Verdict::Marked) taken = &*turned;
    }
    if (taken) {
      out.matches.push_back(matchOf(blob, *taken, tmpl, reference_->heading));
      out.matches.back().quarterTurn = taken != &measures;
    }
    if (!options_.explain) continue;

    Region region;
    region.box = cv::Rect(blob.left, blob.top, blob.width, blob.height);
    region.area = blob.area;
    region.aspect = measures.aspect;
    const BlobMeasures& shown = turned ? *turned : measures;
    if (shown.distance) region.distance = scaledShapeDistance(*shown.distance);
    if (shown.signature) region.signature = *shown.signature - tmpl.signature;
    region.marked = measures.verdict == Verdict::Marked;
    region.failed = failureOf(measures, blob, tmpl);
    if (turned) {
      const std::string turnedFailure = failureOf(*turned, blob, tmpl);
      region.failed += "; turned a quarter turn it " +
                       (turnedFailure.empty() ? std::string("matches") : "fails: " + turnedFailure);
    }
    out.regions.push_back(std::move(region));
  }
}

namespace {

class ReportingInspector final : public PassInspector {
 public:
  ReportingInspector(const FrameReporter& reporter, FrameReport& out)
      : reporter_(reporter), out_(out) {}
  void inspect(const RunLengthImage& runs, const BlobList& blobs) override {
    reporter_.report(runs, blobs, out_);
  }

 private:
  const FrameReporter& reporter_;
  FrameReport& out_;
};

}  // namespace

void processAndReport(FrameProcessor& processor, Image& frame, const ThresholdTable& thresholds,
                      const FrameReporter& reporter, FrameReport& out) {
  out.matches.clear();
  out.regions.clear();
  out.regionsLeftOut = 0;
  ReportingInspector inspector(reporter, out);
  processor.process(frame, reporter.templ(), thresholds, &inspector);
}

}  // namespace quillo::detect

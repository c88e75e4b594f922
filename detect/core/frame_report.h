#pragma once

// What quillo-detect reports of a frame: the program's marks as data, and
// for explain every region with the figures the checks looked at. Computed
// beside the detector from the same runs and moments; it never changes a
// verdict of the detector.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "detect/core/match_tracker.h"
#include "detect/core/tolerant_matcher.h"
#include "platform/image/image.h"
#include "platform/runlength/run_length.h"
#include "recognition/frame_processor.h"
#include "recognition/template_loader.h"

namespace quillo::detect {

// A region the program marks or, with tolerant options, one the tolerant
// matcher takes for a copy of a template.
struct Match {
  cv::Rect box;                      // the blob's box, in pixels of the frame
  cv::Point2d centroid;              // of the mask (the in-colour pixels in the box)
  long area = 0;                     // the blob's pixel count
  int distance = 0;                  // shape distance x1000, rounded as the check does
  double signature = 0;              // the mask's signature minus the template's
  double orientation = 0;            // principal axis, degrees
  std::optional<double> direction;   // turn from the template, degrees; none when undefined
  bool quarterTurn = false;          // its box has the template's aspect turned a quarter turn
  std::string label;                 // the template's, when templates are labelled
  unsigned relaxed = 0;              // Relaxed bits: the window's checks it needed relaxed
  std::optional<double> scale;       // with anySize: its size over the template's
  std::optional<double> slant;       // with anySlant: degrees off square-on
  std::optional<TrackState> track;   // with tracking: its id, age and motion
};

// One labelled region and what the checks made of it.
struct Region {
  cv::Rect box;
  long area = 0;
  double aspect = 0;                  // the box's width / height
  std::optional<int> distance;        // when the check got that far
  std::optional<double> signature;    // difference from the template's, when measured
  bool marked = false;
  std::string failed;                 // the first check failed, in words; empty when marked
  std::string tolerant;               // with tolerant options: what the tolerant matcher made of it
};

struct FrameReport {
  std::vector<Match> matches;   // in the order the marks are painted
  std::vector<Region> regions;  // only with explain; in the blob list's order
  // Regions the list had no room for (it keeps the largest); with explain.
  long regionsLeftOut = 0;
};

struct ReportOptions {
  bool anyTurn = false;
  bool explain = false;
  bool anySize = false;
  double minScale = 0;  // with anySize: limits of the size over the template's, 0 for none
  double maxScale = 0;
  bool anySlant = false;
  TolerantOptions tolerant() const { return {anySize, minScale, maxScale, anyTurn, anySlant}; }
};

// Reports on the runs and blobs of one pass. Holds what it derives once
// from the templates (their own axis and sense, their whitened shapes).
// With several templates, or tolerant options, the matches are the tolerant
// matcher's; the program's marks are always the first template's.
class FrameReporter {
 public:
  FrameReporter(const Template& tmpl, ReportOptions options);
  // Labelled templates: every match carries its template's label.
  FrameReporter(const std::vector<LabelledTemplate>& templates, ReportOptions options);
  void report(const RunLengthImage& runs, const BlobList& blobs, FrameReport& out) const;
  const Template& templ() const;

 private:
  struct Reference;
  ReportOptions options_;
  std::shared_ptr<const Reference> reference_;
};

// Processes the frame in place exactly as the program does (its pixels are
// the video panel's) and reports on the same pass. The processor is kept
// from frame to frame.
void processAndReport(FrameProcessor& processor, Image& frame, const ThresholdTable& thresholds,
                      const FrameReporter& reporter, FrameReport& out);

}  // namespace quillo::detect

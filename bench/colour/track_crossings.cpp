// How often --track swaps the ids of two arrows that cross, one of them
// then hidden for five frames, and how far off their velocities are.
// Rendered through the real pass; a table on stdout. (The taught colour's
// sweeps are rows of tolerant_recall.)
//
//   track_crossings

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/core/colour_box.h"
#include "detect/core/frame_report.h"
#include "detect/core/tracked_report.h"
#include "recognition/template_loader.h"

namespace quillo::bench {
namespace {

using namespace detect;

bool near(const cv::Rect& found, const cv::Rect& truth) {
  return std::abs(found.x - truth.x) <= 3 && std::abs(found.y - truth.y) <= 3 &&
         std::abs(found.br().x - truth.br().x) <= 3 && std::abs(found.br().y - truth.br().y) <= 3;
}

// Two arrows on straight paths through a grey scene; while they touch the
// window's checks see one region and mark neither. Each path: start, step
// a frame, which way it points; the second is hidden for five frames from
// hideFrom.
struct Crossing {
  const char* name;
  cv::Point startA, stepA;
  bool flipA;
  cv::Point startB, stepB;
  bool flipB;
  int hideFrom;
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

void trackSweep(const Template& tmpl) {
  const cv::Mat right = tmpl.image > 0;
  cv::Mat left;
  cv::flip(right, left, 1);
  const Crossing crossings[] = {
      {"head on", {20, 150}, {12, 0}, false, {520, 190}, {-12, 0}, true, 27},
      {"head on, alike", {20, 150}, {12, 0}, false, {520, 190}, {-12, 0}, false, 27},
      {"slow and fast", {20, 200}, {6, 0}, false, {520, 230}, {-16, 0}, true, 25},
      {"overtaking", {20, 150}, {14, 0}, false, {200, 200}, {5, 0}, false, 26},
      {"at an angle", {20, 120}, {12, 3}, false, {520, 300}, {-12, -3}, true, 27},
      {"hidden while crossing", {20, 150}, {12, 0}, false, {520, 190}, {-12, 0}, true, 18},
  };
  ThresholdTable window{};
  fillThresholdTable(windowColourBox(), window);
  std::printf("%-22s %7s %9s %9s %9s %22s\n", "crossing", "frames", "matches", "tracks", "id swaps",
              "speed error median/90%");
  int allSwaps = 0;
  std::vector<double> allErrors;
  for (const Crossing& c : crossings) {
    FrameProcessor processor;
    const FrameReporter reporter(tmpl, {});
    MatchTracker tracker;
    std::map<char, long> lastId;
    std::map<char, int> lastSeen;
    std::map<long, int> ids;
    std::vector<double> errors;  // px/s, of shapes seen in the two frames before too
    int matches = 0, swaps = 0;
    constexpr int kFrames = 45;
    for (int frame = 0; frame < kFrames; ++frame) {
      cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
      const cv::Point a = c.startA + c.stepA * frame, b = c.startB + c.stepB * frame;
      const bool bShown = frame < c.hideFrom || frame >= c.hideFrom + 5;
      const cv::Rect whole(0, 0, 640, 480);
      const auto paint = [&](const cv::Mat& shape, cv::Point at) {
        const cv::Rect r = cv::Rect(at, shape.size()) & whole;
        if (r.empty()) return;
        picture(r).setTo(cv::Scalar(0, 0, 255), shape(cv::Rect(r.tl() - at, r.size())));
      };
      paint(c.flipA ? left : right, a);
      if (bShown) paint(c.flipB ? left : right, b);
      Image image{picture};
      FrameReport report;
      processAndReport(processor, image, window, reporter, report);
      trackMatches(tracker, report, frame / 25.0);
      for (const Match& m : report.matches) {
        const char which = near(m.box, cv::Rect(a, right.size())) ? 'A'
                           : bShown && near(m.box, cv::Rect(b, right.size())) ? 'B'
                                                                               : '?';
        if (which == '?') continue;
        ++matches;
        ++ids[m.track->id];
        const int seen = lastSeen.count(which) ? lastSeen[which] : -10;
        const int run = seen == frame - 1 ? 1 + (lastSeen.count(which + 2) ? lastSeen[which + 2] : 0) : 0;
        lastSeen[which] = frame;
        lastSeen[which + 2] = run;  // frames seen in a row before this one
        if (run >= 2) {
          const cv::Point2d truth = cv::Point2d(which == 'A' ? c.stepA : c.stepB) * 25.0;
          errors.push_back(cv::norm(m.track->velocity - truth));
        }
        const auto [it, added] = lastId.emplace(which, m.track->id);
        if (!added && it->second != m.track->id) ++swaps;
        it->second = m.track->id;
      }
    }
    allSwaps += swaps;
    allErrors.insert(allErrors.end(), errors.begin(), errors.end());
    std::printf("%-22s %7d %9d %9zu %9d %10.1f / %5.1f px/s\n", c.name, kFrames, matches, ids.size(), swaps,
                quantile(errors, 0.5), quantile(errors, 0.9));
  }
  std::printf("all crossings: %d id swaps; speed error median %.1f px/s, 90%% %.1f px/s (the arrows move 125 to 400 px/s)\n",
              allSwaps, quantile(allErrors, 0.5), quantile(allErrors, 0.9));
}

}  // namespace
}  // namespace quillo::bench

int main() {
  quillo::Template tmpl;
  const quillo::TemplateStatus loaded = quillo::loadTemplateFile(QUILLO_TEMPLATE_SOURCE, tmpl);
  if (!loaded.ok) {
    std::fprintf(stderr, "track_crossings: %s\n", loaded.message.c_str());
    return 1;
  }
  quillo::bench::trackSweep(tmpl);
  return 0;
}

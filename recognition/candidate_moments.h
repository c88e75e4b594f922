#pragma once

#include <algorithm>
#include <vector>

#include <opencv2/core/types.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/runlength/run_length.h"

namespace quillo {

// A candidate's mask, taken from the runs: 255 at every encoded pixel inside
// the box, whichever blob it belongs to, and 0 elsewhere.

// Whether runs hold an encoded picture that box lies inside.
bool boxInsideRuns(const RunLengthImage& runs, const cv::Rect& box);

// The mask's moments, bit for bit what cv::moments gives on the mask image.
struct CandidateMoments {
  cv::Moments binary;  // cv::moments(mask, true)
  cv::Moments grey;    // cv::moments(mask), as cv::matchShapes takes them
};
CandidateMoments candidateMoments(const RunLengthImage& runs, const cv::Rect& box);

// The moments of many candidates at once, in the order of boxes, each the
// very bits candidateMoments gives. Walk takes each box's runs one by one;
// Sweep goes down the picture once for all boxes, keeping column sums, so a
// box costs its rows and 32-pixel tiles instead of every run inside it
// (boxes nested inside boxes); Choose sends each box the cheaper way.
// Every box must pass boxInsideRuns.
enum class MomentsWay { Choose, Walk, Sweep };
std::vector<CandidateMoments> candidateMomentsOf(const RunLengthImage& runs,
                                                 const std::vector<cv::Rect>& boxes,
                                                 MomentsWay way = MomentsWay::Choose);

// Calls stretch(y, xBegin, xEnd) for each row piece [xBegin, xEnd) of the
// mask, in picture coordinates. box must pass boxInsideRuns.
template <typename Stretch>
void forEachMaskStretch(const RunLengthImage& runs, const cv::Rect& box, Stretch&& stretch) {
  const int right = box.x + box.width;
  for (int y = box.y; y < box.y + box.height; ++y) {
    const CamRun* const rowEnd = runs.runs.data() + runs.rowStart[y + 1];
    // A row's runs are in order and apart, so their ends rise too.
    const CamRun* run = std::partition_point(runs.runs.data() + runs.rowStart[y], rowEnd,
                                             [&](const CamRun& r) { return r.xEnd <= box.x; });
    for (; run != rowEnd && run->x < right; ++run) {
      stretch(y, std::max(run->x, box.x), std::min(run->xEnd, right));
    }
  }
}

}  // namespace quillo

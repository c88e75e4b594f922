#include "detect/core/colour_teach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "detect/core/template_cut.h"

namespace quillo::detect {
namespace {

// How far from the seed's colour a pixel still belongs to the region under
// a point: brightness changes with light and shading far more than hue.
constexpr int kRegionTolerance[3] = {64, 24, 24};
// The margin the box gets around the region's own colours at full width;
// each bound's is narrowed while it would take in more than kMarginShare of
// the rest.
constexpr int kMargin[3] = {40, 10, 10};
constexpr double kMarginShare = 0.001;
// A peak of the Cr counts stands above its neighbours this far on either
// side; its colour reaches kPeakHalfWidth either way; the region of its
// colour must have kSmallestSeed pixels to be taken for a sign.
constexpr int kPeakSpread = 4;
constexpr int kPeakHalfWidth = 12;
constexpr int kSmallestSeed = 64;
constexpr long kSmallestRegion = 24;

using Histogram = std::array<long, 256>;

cv::Mat smoothedYCrCb(const cv::Mat& bgr) {
  cv::Mat smoothed, ycrcb;
  cv::bilateralFilter(bgr, smoothed, 3, 3.0, 3.0);
  cv::cvtColor(smoothed, ycrcb, cv::COLOR_BGR2YCrCb);
  return ycrcb;
}

cv::Mat inBox(const cv::Mat& ycrcb, const ColourBox& box) {
  cv::Mat mask;
  cv::inRange(ycrcb, cv::Scalar(box.low[0], box.low[1], box.low[2]),
              cv::Scalar(box.high[0], box.high[1], box.high[2]), mask);
  return mask;
}

// The largest 8-connected component of mask.
cv::Mat largestComponent(const cv::Mat& mask) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  int chosen = 0;
  for (int i = 1; i < count; ++i)
    if (chosen == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(chosen, cv::CC_STAT_AREA)) chosen = i;
  if (chosen == 0) return cv::Mat::zeros(mask.size(), CV_8U);
  return labels == chosen;
}

Histogram histogramOf(const cv::Mat& ycrcb, const cv::Mat& mask, int channel) {
  Histogram h{};
  for (int y = 0; y < ycrcb.rows; ++y) {
    const std::uint8_t* p = ycrcb.ptr(y);
    const std::uint8_t* m = mask.ptr(y);
    for (int x = 0; x < ycrcb.cols; ++x)
      if (m[x]) ++h[p[3 * x + channel]];
  }
  return h;
}

// The value below which a share of the counts lies.
int percentile(const Histogram& h, double share) {
  long total = 0;
  for (const long n : h) total += n;
  const double wanted = share * static_cast<double>(total);
  long seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += h[v];
    if (static_cast<double>(seen) > wanted) return v;
  }
  return 255;
}

// The region of colours near the seed's own that holds most of the seed.
cv::Mat grownFrom(const cv::Mat& ycrcb, const cv::Mat& seed, const cv::Mat& seedArea) {
  ColourBox near;
  for (int c = 0; c < 3; ++c) {
    const int centre = percentile(histogramOf(ycrcb, seed, c), 0.5);
    near.low[c] = std::max(0, centre - kRegionTolerance[c]);
    near.high[c] = std::min(255, centre + kRegionTolerance[c]);
  }
  cv::Mat labels;
  const int count = cv::connectedComponents(inBox(ycrcb, near), labels, 8, CV_32S);
  std::vector<long> overlap(static_cast<std::size_t>(count), 0);
  for (int y = 0; y < labels.rows; ++y)
    for (int x = 0; x < labels.cols; ++x)
      if (seedArea.at<std::uint8_t>(y, x)) ++overlap[static_cast<std::size_t>(labels.at<int>(y, x))];
  overlap[0] = 0;
  const auto best = std::max_element(overlap.begin(), overlap.end());
  if (*best == 0) return cv::Mat::zeros(ycrcb.size(), CV_8U);
  return labels == static_cast<int>(best - overlap.begin());
}

// The region of the reddest colour the window's box takes in. A sign on
// cardboard, wood, skin or brick is one region for the window; its Cr stands
// apart from theirs, as a peak of its own at the red end of the Cr counts.
// The reddest peak with a region of some size wins (a red speck does not);
// its largest region is grown back over its own colour.
cv::Mat largestRed(const cv::Mat& ycrcb) {
  const cv::Mat red = inBox(ycrcb, windowColourBox());
  const Histogram counts = histogramOf(ycrcb, red, 1);
  std::array<double, 256> smooth{};
  for (int v = 0; v < 256; ++v)
    for (int d = -kPeakSpread; d <= kPeakSpread; ++d)
      if (v + d >= 0 && v + d < 256)
        smooth[v] += static_cast<double>(counts[v + d]) * std::exp(-0.5 * d * d / 4.0);
  cv::Mat cr;
  cv::extractChannel(ycrcb, cr, 1);
  for (int v = 255; v >= 0; --v) {
    bool peak = smooth[v] > 0;
    for (int d = 1; d <= kPeakSpread && peak; ++d)
      peak = (v + d > 255 || smooth[v] > smooth[v + d]) && (v - d < 0 || smooth[v] >= smooth[v - d]);
    if (!peak) continue;
    const cv::Mat near = red & (cr >= v - kPeakHalfWidth) & (cr <= v + kPeakHalfWidth);
    const cv::Mat seed = largestComponent(near);
    if (cv::countNonZero(seed) >= kSmallestSeed) return grownFrom(ycrcb, seed, seed);
  }
  const cv::Mat seed = largestComponent(red);
  return grownFrom(ycrcb, seed, seed);
}

cv::Mat regionUnder(const cv::Mat& ycrcb, cv::Point at) {
  // The seed's colour from its neighbourhood, so one noisy pixel does not
  // set it.
  const cv::Rect around = cv::Rect(at.x - 2, at.y - 2, 5, 5) & cv::Rect(0, 0, ycrcb.cols, ycrcb.rows);
  cv::Mat seed = cv::Mat::zeros(ycrcb.size(), CV_8U), point = seed.clone();
  seed(around).setTo(255);
  point.at<std::uint8_t>(at) = 255;
  return grownFrom(ycrcb, seed, point);
}

}  // namespace

TaughtColour teachColour(const cv::Mat& bgr, std::optional<cv::Point> at) {
  TaughtColour taught;
  if (bgr.empty() || bgr.type() != CV_8UC3) {
    taught.problem = "the picture is not an 8-bit colour picture";
    return taught;
  }
  if (at && !cv::Rect(0, 0, bgr.cols, bgr.rows).contains(*at)) {
    taught.problem = "--at " + std::to_string(at->x) + "," + std::to_string(at->y) + " lies outside the " +
                     std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) + " picture";
    return taught;
  }
  const cv::Mat ycrcb = smoothedYCrCb(bgr);
  const cv::Mat region = at ? regionUnder(ycrcb, *at) : largestRed(ycrcb);
  taught.regionPixels = cv::countNonZero(region);
  if (taught.regionPixels < kSmallestRegion) {
    taught.problem = at ? "the region under " + std::to_string(at->x) + "," + std::to_string(at->y) +
                              " has " + std::to_string(taught.regionPixels) +
                              " pixels of one colour: too few to teach from; point inside a region"
                        : "the picture has no red region of " + std::to_string(kSmallestRegion) +
                              " pixels or more; point at the region with --at X,Y";
    return taught;
  }
  taught.region = cv::boundingRect(region);

  // The region's own colours, a stray percent left out at each end.
  ColourBox own;
  for (int c = 0; c < 3; ++c) {
    const Histogram h = histogramOf(ycrcb, region, c);
    own.low[c] = percentile(h, 0.01);
    own.high[c] = percentile(h, 0.99);
  }
  const cv::Mat rest = ~region;
  const double restPixels = std::max(1.0, static_cast<double>(cv::countNonZero(rest)));
  const auto shareOf = [&](const ColourBox& box) {
    return cv::countNonZero(inBox(ycrcb, box) & rest) / restPixels;
  };
  // One bound after another gets the widest margin with which the box takes
  // in little more of the rest than the region's own colours do (other
  // regions of the very same colour are not the margin's doing), Y first:
  // light changes brightness most, and a sign darker than its surface keeps
  // its whole margin downwards however near the surface's reds are.
  const double ownShare = shareOf(own);
  ColourBox box = own;
  for (int c = 0; c < 3; ++c) {
    for (const bool upper : {false, true}) {
      for (const double scale : {1.0, 0.75, 0.5, 0.25}) {
        const int margin = static_cast<int>(kMargin[c] * scale);
        ColourBox widened = box;
        if (upper) widened.high[c] = std::min(255, own.high[c] + margin);
        else widened.low[c] = std::max(0, own.low[c] - margin);
        if (shareOf(widened) - ownShare <= kMarginShare) {
          box = widened;
          break;
        }
      }
    }
  }
  taught.box = box;
  taught.restShare = shareOf(box);
  taught.ok = true;
  return taught;
}

std::string taughtColourText(const TaughtColour& taught) {
  char text[256];
  std::snprintf(text, sizeof text,
                "--colour %s\nregion: %dx%d at %d,%d, %ld pixels; the box also takes %.2f%% of the rest of the picture\n",
                colourBoxText(taught.box).c_str(), taught.region.width, taught.region.height, taught.region.x,
                taught.region.y, taught.regionPixels, 100.0 * taught.restShare);
  return text;
}

int runTeachColour(const std::string& picture, std::optional<cv::Point> at, const char* program) {
  std::string problem;
  const cv::Mat frame = loadStillPicture(picture, problem);
  if (frame.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return 1;
  }
  const TaughtColour taught = teachColour(frame, at);
  if (!taught.ok) {
    std::fprintf(stderr, "%s: %s: %s\n", program, picture.c_str(), taught.problem.c_str());
    return 1;
  }
  std::fputs(taughtColourText(taught).c_str(), stdout);
  std::fflush(stdout);
  if (!taught.wide()) return 0;
  std::fprintf(stderr,
               "%s: warning: the box also takes %.1f%% of the rest of the picture (more than %.0f%%): "
               "the region's colour is not set apart from what is around it, and those parts may join it; "
               "teach from a picture where it stands on another background, or point at it with --at X,Y\n",
               program, 100.0 * taught.restShare, 100.0 * kWideShare);
  return 3;
}

}  // namespace quillo::detect

/*
 * Builds flat outlines, the flag and a set of decoys, and turns them into pixels either as
 * square-on templates or as perspective views painted into a picture. Outlines share one unit
 * system, x running from about 0 to 1 and y running down, so the same corners can go to
 * drawOutline or through projected to paintView. Random choices come from a seed or from the
 * caller's generator, which makes scenes repeatable.
 */
#include "tools/tolerant_scenes/tolerant_scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

namespace quillo::tools {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kShift = 8;  // sub-pixel bits of the corners

// Centred at (0.5, 0), so rx = 0.5 spans x from 0 to 1. The last point is not a repeat of the
// first because fillPoly closes the polygon itself.
Outline ellipse(double rx, double ry) {
  Outline out;
  for (int k = 0; k < 96; ++k) {
    const double a = 2 * kPi * k / 96;
    out.emplace_back(0.5 + rx * std::cos(a), ry * std::sin(a));
  }
  return out;
}

}  // namespace

Outline flagOutline() {
  return {{0.0, 0.22}, {0.50, 0.22}, {0.50, -0.30}, {1.0, -0.30},
          {0.82, -0.04}, {1.0, 0.22}, {1.0, 0.34}, {0.0, 0.34}};
}

// The outline starts 4 pixels from the left and y = 0 lies on the canvas's middle row. At longSide
// 96 the side is 152, so the flag's y from -0.30 to 0.34 covers rows of about 47 to 109. Corners
// far outside x 0 to 1, or beyond about 0.75 in y, would be cut off.
cv::Mat drawOutline(const Outline& outline, double longSide) {
  const int side = static_cast<int>(std::ceil(longSide * 1.5)) + 8;
  std::vector<cv::Point> corners;
  for (const cv::Point2d& p : outline)
    corners.emplace_back(static_cast<int>(std::lround((4 + p.x * longSide) * (1 << kShift))),
                         static_cast<int>(std::lround((side / 2.0 + p.y * longSide) * (1 << kShift))));
  cv::Mat canvas = cv::Mat::zeros(side, side, CV_8UC1);
  cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{corners}, cv::Scalar(255), cv::LINE_8,
               kShift);
  std::vector<cv::Point> pixels;
  cv::findNonZero(canvas, pixels);
  return canvas(cv::boundingRect(pixels)).clone();
}

std::vector<cv::Point2d> projected(const Outline& outline, const View& view, double focal) {
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const cv::Point2d& p : outline) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const double length = std::max(maxX - minX, maxY - minY);
  const cv::Point2d middle((minX + maxX) / 2, (minY + maxY) / 2);
  const double t = view.turn * kPi / 180, yaw = view.yaw * kPi / 180,
               pitch = view.pitch * kPi / 180;
  // Camera axes: x right, y down, z ahead; the plane at a distance that
  // gives it size pixels square-on.
  const double distance = focal / view.size;
  std::vector<cv::Point2d> out;
  for (const cv::Point2d& p : outline) {
    const double u = (p.x - middle.x) / length, v = (p.y - middle.y) / length;
    // Counter-clockwise on screen, where y runs down.
    const double x0 = u * std::cos(t) + v * std::sin(t), y0 = -u * std::sin(t) + v * std::cos(t);
    // Yaw about the vertical axis, then pitch about the horizontal one.
    const double x1 = x0 * std::cos(yaw), z1 = -x0 * std::sin(yaw);
    const double y2 = y0 * std::cos(pitch) - z1 * std::sin(pitch);
    const double z2 = y0 * std::sin(pitch) + z1 * std::cos(pitch);
    // No corner lies more than about 0.71 from the middle, so z stays positive while size is below
    // about 1.4 times focal.
    const double z = distance + z2;
    out.emplace_back(view.centre.x + focal * x1 / z, view.centre.y + focal * y2 / z);
  }
  return out;
}

// Overwrites the covered pixels with hard edges; parts beyond the picture are clipped.
void paintView(cv::Mat& picture, const Outline& outline, const View& view, double focal,
               const cv::Scalar& colour) {
  std::vector<cv::Point> corners;
  for (const cv::Point2d& p : projected(outline, view, focal))
    corners.emplace_back(static_cast<int>(std::lround(p.x * (1 << kShift))),
                         static_cast<int>(std::lround(p.y * (1 << kShift))));
  cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{corners}, colour, cv::LINE_8, kShift);
}

cv::Mat texturedBackground(cv::Size size, int seed) {
  cv::RNG rng(static_cast<std::uint64_t>(seed) * 7919 + 17);
  // One random colour per 40-pixel cell, 16 by 12 for a 640 by 480 picture, then smoothed by the
  // resize into soft patches. The minimum of 2 keeps small pictures from getting an empty grid.
  cv::Mat coarse(std::max(2, size.height / 40), std::max(2, size.width / 40), CV_8UC3);
  rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar(60, 80, 50), cv::Scalar(140, 150, 90));
  // Red never above green: far from the colour box, however the grain falls.
  cv::Mat picture;
  cv::resize(coarse, picture, size, 0, 0, cv::INTER_CUBIC);
  cv::Mat grain(size, CV_8UC3);
  // Unsigned 8-bit pixels hold negative samples as 0, so the grain only brightens.
  rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
  picture += grain;
  return picture;
}

const char* decoyName(Decoy decoy) {
  switch (decoy) {
    case Decoy::Rectangle: return "rectangle";
    case Decoy::Disc: return "disc";
    case Decoy::Ellipse: return "ellipse";
    case Decoy::Cross: return "cross";
    case Decoy::Triangle: return "triangle";
    case Decoy::Stroke: return "stroke";
  }
  return "";
}

// The number of draws differs by shape, and Disc takes none, so the order of calls on a shared rng
// decides what later shapes look like.
Outline decoyOutline(Decoy decoy, cv::RNG& rng) {
  switch (decoy) {
    case Decoy::Rectangle: {
      const double h = rng.uniform(0.25, 1.0) / 2;
      return {{0, -h}, {1, -h}, {1, h}, {0, h}};
    }
    case Decoy::Disc: return ellipse(0.5, 0.5);
    case Decoy::Ellipse: return ellipse(0.5, rng.uniform(0.12, 0.45));
    case Decoy::Cross: {
      // The ranges keep the outline from crossing itself: arm stays below across, and at - arm to
      // at + arm stays within 0.15 to 0.85.
      const double arm = rng.uniform(0.08, 0.2), across = rng.uniform(0.3, 0.5);
      const double at = rng.uniform(0.35, 0.65);  // where the bar crosses
      return {{0, -arm},          {at - arm, -arm},   {at - arm, -across}, {at + arm, -across},
              {at + arm, -arm},   {1, -arm},          {1, arm},            {at + arm, arm},
              {at + arm, across}, {at - arm, across}, {at - arm, arm},     {0, arm}};
    }
    case Decoy::Triangle:
      return {{0, rng.uniform(-0.5, 0.5)}, {1, rng.uniform(-0.5, 0.5)},
              {rng.uniform(0.0, 1.0), rng.uniform(0.2, 0.6)}};
    case Decoy::Stroke: {
      // A brush stroke: a thick band along a gentle curve.
      const double bend = rng.uniform(-0.3, 0.3), width = rng.uniform(0.04, 0.12);
      Outline top, bottom;
      for (int k = 0; k <= 24; ++k) {
        // A parabola that is 0 at both ends and reaches bend at x = 0.5; slope is its derivative.
        const double x = k / 24.0, y = bend * 4 * x * (1 - x);
        const double slope = bend * 4 * (1 - 2 * x), n = std::hypot(1.0, slope);
        // Each edge is offset along the curve's normal, so width is half the band's thickness.
        // With bend 0.2 and width 0.1, the middle point gives y = 0.1 above and 0.3 below.
        top.emplace_back(x + width * slope / n, y - width / n);
        bottom.emplace_back(x - width * slope / n, y + width / n);
      }
      // The lower edge is added backwards so the outline runs round the band; in forward order it
      // would cross itself.
      top.insert(top.end(), bottom.rbegin(), bottom.rend());
      return top;
    }
  }
  return {};
}

}  // namespace quillo::tools

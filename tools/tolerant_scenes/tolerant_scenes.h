#pragma once

// Scenes with known truth for the tolerant matcher: flat shapes drawn as a
// camera sees them, at any size, turn and slant (a true perspective view of
// a plane), among plainly different red shapes.

#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo::tools {

using Outline = std::vector<cv::Point2d>;

// A flag on its pole, lying along x from 0 to 1 (the pole at the bottom,
// the swallow-tailed cloth above its right half, y running down): a shape
// without any mirror symmetry, to stand beside the arrow.
Outline flagOutline();

// The outline filled, 255 on 0, cropped to its pixels, its x extent about
// longSide pixels: a template.
cv::Mat drawOutline(const Outline& outline, double longSide);

// How a camera sees a flat shape.
struct View {
  cv::Point2d centre;  // where the shape's middle appears, in pixels
  double size = 100;   // its longer side seen square-on, in pixels
  double turn = 0;     // in its plane, degrees counter-clockwise on screen
  double yaw = 0;      // the plane turned about the vertical, degrees
  double pitch = 0;    // about the horizontal, degrees
};

// The outline's corners as the view shows them (a pinhole camera whose
// focal length is focal pixels), in pixels of the picture.
std::vector<cv::Point2d> projected(const Outline& outline, const View& view, double focal);

// Fills the projected outline with colour, corners to a 256th of a pixel.
void paintView(cv::Mat& picture, const Outline& outline, const View& view, double focal,
               const cv::Scalar& colour);

// A picture with a gentle, grainy texture in greys and browns, no red.
cv::Mat texturedBackground(cv::Size size, int seed);

// Plainly different shapes, as outlines in the same units (x from 0 to 1).
enum class Decoy { Rectangle, Disc, Ellipse, Cross, Triangle, Stroke };
inline constexpr Decoy kDecoys[] = {Decoy::Rectangle, Decoy::Disc,     Decoy::Ellipse,
                                    Decoy::Cross,     Decoy::Triangle, Decoy::Stroke};
const char* decoyName(Decoy decoy);
Outline decoyOutline(Decoy decoy, cv::RNG& rng);

}  // namespace quillo::tools

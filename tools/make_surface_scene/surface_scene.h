#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo::surfaces {

// Surfaces a red sign is shown on that the window's colour box takes in
// with the sign: tan cardboard (BGR 110,160,200), oak wood, three skin
// tones side by side, and a brick texture.
enum class Surface { Cardboard, Oak, Skin, Brick };

const std::vector<Surface>& allSurfaces();
const char* surfaceName(Surface surface);  // "cardboard", "oak", "skin", "brick"

// A textured picture of the surface, the same for the same seed.
cv::Mat surfacePicture(Surface surface, cv::Size size, unsigned seed);

// The red a sign is printed in, and the shade it gets under light falling
// from one side: from 1 - shade at its left to 1 at its right.
inline const cv::Scalar kSignRed(30, 30, 205);

// Paints the non-zero pixels of silhouette at corner in kSignRed, shaded,
// its edges blended into the surface as a lens blends them, then adds the
// camera's noise to the whole picture (same seed, same noise).
void paintSign(cv::Mat& picture, const cv::Mat& silhouette, cv::Point corner, double shade = 0.1);
void addCameraNoise(cv::Mat& picture, unsigned seed, double sigma = 3.0);

// A picture of the surface with the sign anywhere inside it, under light a
// little brighter or dimmer (x0.9 to x1.1) and shaded from one side by up
// to a fifth, with the camera's noise; sign: where it lies.
struct SignScene {
  cv::Mat picture;
  cv::Rect sign;
};
SignScene signSomewhere(Surface surface, const cv::Mat& silhouette, cv::Size size, unsigned seed);

}  // namespace quillo::surfaces

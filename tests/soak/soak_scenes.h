#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace quillo::testing {

struct Scene {
  std::string name;
  cv::Mat bgr;
  // Holds copies of the silhouette at its own size, which must be found.
  bool hasMatches = false;
};

// The scenes of one frame size, with the silhouette's non-zero pixels in red: nothing red, noise, 1 to 2000 red regions,
// the silhouette at its size and at twice it, red specks, checkerboard and
// stripes (far more runs than the run estimate), and a frame all red.
std::vector<Scene> makeScenes(cv::Size size, const cv::Mat& silhouette,
                              cv::RNG& rng);

}  // namespace quillo::testing

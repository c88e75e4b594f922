// Writes a red arrow on a surface the window's colour box cannot tell from
// it: make_surface_scene TEMPLATE.png SURFACE OUT.png [SEED]
// SURFACE: cardboard, oak, skin or brick.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tools/make_surface_scene/surface_scene.h"

int main(int argc, char** argv) {
  using namespace quillo::surfaces;
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: make_surface_scene TEMPLATE.png cardboard|oak|skin|brick OUT.png [SEED]\n");
    return 2;
  }
  const cv::Mat templ = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
  if (templ.empty()) {
    std::fprintf(stderr, "make_surface_scene: cannot read the template %s\n", argv[1]);
    return 1;
  }
  const Surface* chosen = nullptr;
  for (const Surface& s : allSurfaces())
    if (std::string(argv[2]) == surfaceName(s)) chosen = &s;
  if (!chosen) {
    std::fprintf(stderr, "make_surface_scene: '%s' is not cardboard, oak, skin or brick\n", argv[2]);
    return 2;
  }
  const unsigned seed = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
  cv::Mat picture = surfacePicture(*chosen, {640, 480}, seed);
  paintSign(picture, templ > 0, {320 - templ.cols / 2, 240 - templ.rows / 2});
  addCameraNoise(picture, seed);
  if (!cv::imwrite(argv[3], picture)) {
    std::fprintf(stderr, "make_surface_scene: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

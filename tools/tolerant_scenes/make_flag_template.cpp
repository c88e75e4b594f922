// Draws the second template the tolerant matcher is measured with: a flag
// on its pole, white on black, without mirror symmetry.
//
//   make_flag_template <output.png>

#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "tools/tolerant_scenes/tolerant_scenes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  const cv::Mat flag = quillo::tools::drawOutline(quillo::tools::flagOutline(), 96);
  if (!cv::imwrite(argv[1], flag)) {
    std::fprintf(stderr, "make_flag_template: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d x %d\n", argv[1], flag.cols, flag.rows);
  return 0;
}

// Draws the reference silhouette sagomaBase.png: a broad arrow, white on
// black, cropped to the arrow. Then shows how far (shape distance x 1000, the
// detector accepts up to 45) it lies from shapes that must not match and from
// copies of itself that must.
//
//   make_template <output.png>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/make_template/arrow.h"

namespace {

double scaledDistance(const cv::Mat& a, const cv::Mat& b) {
  return cv::matchShapes(a, b, cv::CONTOURS_MATCH_I2, 0.0) * 1000.0;
}

void report(const char* what, double value) { std::printf("  %-44s %8.1f\n", what, value); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  const cv::Mat arrow = quillo::tools::drawArrow(quillo::tools::kArrowLongSide);
  if (!cv::imwrite(argv[1], arrow)) {
    std::fprintf(stderr, "make_template: cannot write %s\n", argv[1]);
    return 1;
  }
  const double aspect = static_cast<double>(arrow.cols) / arrow.rows;
  std::printf("%s: %d x %d, aspect %.3f\n", argv[1], arrow.cols, arrow.rows, aspect);

  std::printf("must not match (x1000, the worst case over the aspects the detector lets through):\n");
  report("rectangle", quillo::tools::closestRectangle(arrow));
  report("ellipse", quillo::tools::closestEllipse(arrow));
  report("noise blob", quillo::tools::closestNoise(arrow));

  std::printf("must match (x1000):\n");
  for (double scale : {0.85, 1.2}) {
    char name[64];
    std::snprintf(name, sizeof name, "itself scaled %.2f", scale);
    report(name, scaledDistance(quillo::tools::drawArrow(quillo::tools::kArrowLongSide * scale), arrow));
  }
  for (double angle : {10.0, 20.0, 36.0}) {
    char name[64];
    std::snprintf(name, sizeof name, "itself turned %.0f degrees", angle);
    report(name, scaledDistance(quillo::tools::drawArrow(quillo::tools::kArrowLongSide, angle), arrow));
  }
  report("itself squashed to 90 % height",
         scaledDistance(quillo::tools::drawArrow(quillo::tools::kArrowLongSide, 0.0, 0.9), arrow));
  return 0;
}

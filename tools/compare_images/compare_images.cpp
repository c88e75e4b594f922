// Pixel checks of screenshots for the end-to-end tests. Prints the figure
// and answers with its exit status: 0 yes, 1 no, 2 unreadable or unlike
// pictures.
//   compare_images equal A B         no pixel differs
//   compare_images close A B LIMIT   mean difference below LIMIT (of full scale)
//   compare_images green A           some pixel is the marking green
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tools/compare_images/image_difference.h"

namespace {

constexpr int kYes = 0, kNo = 1, kError = 2;

int usage() {
  std::fprintf(stderr,
               "usage: compare_images equal A B | close A B LIMIT | green A\n");
  return kError;
}

bool load(const char* path, cv::Mat& out) {
  out = cv::imread(path, cv::IMREAD_COLOR);
  if (out.empty()) std::fprintf(stderr, "compare_images: cannot read %s\n", path);
  return !out.empty();
}

int unlike(const cv::Mat& a, const cv::Mat& b) {
  std::fprintf(stderr, "compare_images: sizes differ: %dx%d and %dx%d\n", a.cols,
               a.rows, b.cols, b.rows);
  return kError;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace quillo::tools;
  if (argc < 3) return usage();
  const std::string command = argv[1];
  cv::Mat a, b;
  if (command == "green" && argc == 3) {
    if (!load(argv[2], a)) return kError;
    const auto n = pureGreenPixels(a);
    std::printf("%lld\n", static_cast<long long>(n));
    return n > 0 ? kYes : kNo;
  }
  if (command == "equal" && argc == 4) {
    if (!load(argv[2], a) || !load(argv[3], b)) return kError;
    const auto n = differingPixels(a, b);
    if (!n) return unlike(a, b);
    std::printf("%lld\n", static_cast<long long>(*n));
    return *n == 0 ? kYes : kNo;
  }
  if (command == "close" && argc == 5) {
    char* end = nullptr;
    const double limit = std::strtod(argv[4], &end);
    if (end == argv[4] || *end != '\0') return usage();
    if (!load(argv[2], a) || !load(argv[3], b)) return kError;
    const auto d = meanDifference(a, b);
    if (!d) return unlike(a, b);
    std::printf("%.4f\n", *d);
    return *d < limit ? kYes : kNo;
  }
  return usage();
}

// Runs a still image through frame processing, as the program does with
// every camera frame, and writes the result. The template is the one beside
// this executable, as for the program.
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "platform/image/image.h"
#include "recognition/entry_points.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: process_image IN OUT\n");
    return 2;
  }
  if (!quillo::prepareRecognitionOrReport("process_image")) return 1;
  quillo::Image frame{cv::imread(argv[1], cv::IMREAD_COLOR)};
  if (frame.mat.empty()) {
    std::fprintf(stderr, "process_image: cannot read %s\n", argv[1]);
    return 1;
  }
  quillo::ProcessFrame(frame);
  if (!cv::imwrite(argv[2], frame.mat)) {
    std::fprintf(stderr, "process_image: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

// Writes the demo clip: a lossless video of the demo scene that a file
// camera can play, checked by reading it back.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>

#include "tools/make_demo_clip/demo_scene.h"

namespace {

using quillo::demo::DemoScene;

int usage() {
  std::fprintf(stderr,
               "usage: make_demo_clip TEMPLATE.png OUT.mkv [STILL.png FRAME]\n"
               "  writes the demo clip (HuffYUV, lossless); with STILL, also one\n"
               "  of its frames as an image\n");
  return 2;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "make_demo_clip: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 5) return usage();
  const std::string templatePath = argv[1];
  const std::string out = argv[2];

  const cv::Mat templ = cv::imread(templatePath, cv::IMREAD_GRAYSCALE);
  if (templ.empty()) return fail("cannot read the template " + templatePath);
  std::optional<DemoScene> made;
  try {
    made.emplace(templ);
  } catch (const std::invalid_argument& e) {
    return fail(templatePath + ": " + e.what());
  }
  const DemoScene& scene = *made;

  // Written under a temporary name, so a failed run leaves no half clip
  // that a later build would take as done.
  const std::string partial = out + ".part.mkv";
  {
    // HuffYUV keeps BGR exactly and decodes in a fifth of FFV1's time: the
    // demo is a user's first sight of the program, and should not cost
    // a third of a core to play.
    cv::VideoWriter writer(partial, cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('H', 'F', 'Y', 'U'),
                           DemoScene::kFps,
                           cv::Size(DemoScene::kWidth, DemoScene::kHeight));
    if (!writer.isOpened()) return fail("cannot write HuffYUV video to " + partial);
    for (int i = 0; i < DemoScene::kFrames; ++i) writer.write(scene.frame(i));
  }

  cv::VideoCapture reader(partial, cv::CAP_FFMPEG);
  cv::Mat got;
  for (int i = 0; i < DemoScene::kFrames; ++i) {
    if (!reader.read(got)) {
      return fail("the clip ends at frame " + std::to_string(i));
    }
    if (cv::norm(got, scene.frame(i), cv::NORM_INF) != 0) {
      return fail("frame " + std::to_string(i) + " does not read back exactly");
    }
  }
  reader.release();
  std::filesystem::rename(partial, out);

  if (argc == 5) {
    const int index = std::atoi(argv[4]);
    if (index < 0 || index >= DemoScene::kFrames) return usage();
    if (!cv::imwrite(argv[3], scene.frame(index))) {
      return fail(std::string("cannot write ") + argv[3]);
    }
  }
  return 0;
}

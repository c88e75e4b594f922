#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace quillo::demo {

// The demo clip's pictures: a textured background with red copies of the
// template silhouette moving across it, and beside them things the
// recognition must reject: the silhouette at twice its size, a red
// rectangle, a green copy and red specks too small to count.
class DemoScene {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr double kFps = 25.0;
  // Ten seconds; the copies return to where they started, so the clip loops
  // without a jump.
  static constexpr int kFrames = 250;

  // templ: the template as loaded in greyscale; its non-zero pixels are the
  // silhouette.
  explicit DemoScene(const cv::Mat& templ);

  cv::Mat frame(int index) const;
  // Where the template-sized copies lie in that frame: the template image's
  // rectangle; the copies' red pixels are its silhouette.
  std::vector<cv::Rect> ownSizeCopies(int index) const;
  const cv::Mat& silhouette() const { return silhouette_; }

 private:
  cv::Mat silhouette_;  // 255 where the template is non-zero
  cv::Mat background_;
};

}  // namespace quillo::demo

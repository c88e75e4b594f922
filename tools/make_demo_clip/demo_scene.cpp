#include "tools/make_demo_clip/demo_scene.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace quillo::demo {
namespace {

// Pure colours keep the copies exactly in (or out of) the colour box after
// smoothing: a bilateral filter gives no weight to a neighbour this far off.
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kGreen(0, 160, 0);  // unlike the paint, so marks stay apart
constexpr int kMargin = 16;

// Smooth blue-grey waves over square tiles. Red never exceeds green or
// blue, so Cr stays at or below 128, far outside the colour box.
cv::Mat makeBackground() {
  cv::Mat bg(DemoScene::kHeight, DemoScene::kWidth, CV_8UC3);
  for (int y = 0; y < bg.rows; ++y) {
    auto* row = bg.ptr<cv::Vec3b>(y);
    for (int x = 0; x < bg.cols; ++x) {
      const bool tile = ((x / 40) + (y / 40)) % 2 == 0;
      const double wave = std::sin(x / 23.0 + y / 41.0) + std::cos(y / 17.0);
      const int b = 150 + static_cast<int>(std::lround(30 * wave)) + (tile ? 20 : 0);
      const int g = 130 + static_cast<int>(std::lround(25 * std::sin(x / 31.0 - y / 29.0)));
      const int r = std::min(b, g) - 40;
      row[x] = cv::Vec3b(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                         cv::saturate_cast<uchar>(r));
    }
  }
  return bg;
}

// 0 .. span .. 0 over the clip, in whole pixels.
int triangle(int index, int span) {
  const double phase = 2.0 * index / DemoScene::kFrames;  // 0..2
  return static_cast<int>(std::lround(span * (1.0 - std::abs(1.0 - phase))));
}

void paint(cv::Mat& picture, const cv::Mat& mask, cv::Point at,
           const cv::Scalar& colour) {
  picture(cv::Rect(at, mask.size())).setTo(colour, mask);
}

}  // namespace

DemoScene::DemoScene(const cv::Mat& templ) {
  if (templ.empty() || templ.type() != CV_8UC1) {
    throw std::invalid_argument("template must be an 8-bit greyscale image");
  }
  silhouette_ = templ > 0;
  // Two moving rows, the rejects' row between them at twice the height.
  if (4 * templ.rows + 4 * kMargin > kHeight ||
      4 * templ.cols + 5 * kMargin + 40 > kWidth) {
    throw std::invalid_argument("template too large for the demo picture");
  }
  background_ = makeBackground();
}

std::vector<cv::Rect> DemoScene::ownSizeCopies(int index) const {
  const cv::Size size = silhouette_.size();
  const int span = kWidth - 2 * kMargin - size.width;
  const int travel = triangle(index, span);
  // One goes right along the top while the other goes left along the bottom.
  return {cv::Rect(cv::Point(kMargin + travel, kMargin), size),
          cv::Rect(cv::Point(kMargin + span - travel,
                             kHeight - kMargin - size.height),
                   size)};
}

cv::Mat DemoScene::frame(int index) const {
  cv::Mat picture = background_.clone();
  for (const cv::Rect& copy : ownSizeCopies(index)) {
    paint(picture, silhouette_, copy.tl(), kRed);
  }

  // The rejects sit still in the middle row.
  const cv::Size size = silhouette_.size();
  const int rowTop = kHeight / 2 - size.height;
  int x = kMargin;
  cv::Mat twice;
  cv::resize(silhouette_, twice, size * 2, 0, 0, cv::INTER_NEAREST);
  paint(picture, twice, {x, rowTop}, kRed);  // fails the size signature
  x += twice.cols + kMargin;
  const int middle = kHeight / 2 - size.height / 2;
  cv::rectangle(picture, cv::Rect(cv::Point(x, middle), size), kRed,
                cv::FILLED);  // right aspect, wrong shape
  x += size.width + kMargin;
  paint(picture, silhouette_, {x, middle}, kGreen);  // not in colour
  x += size.width + kMargin;
  for (int i = 0; i < 4; ++i) {  // 16 pixels each, under the size limit
    cv::rectangle(picture, cv::Rect(x + 10 * i, middle + 7 * i, 4, 4), kRed,
                  cv::FILLED);
  }
  return picture;
}

}  // namespace quillo::demo

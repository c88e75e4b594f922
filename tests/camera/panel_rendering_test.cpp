// Frames on their way to the screen: the renderer's latest frame, the display image and its scaling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <thread>

#include "platform/camera/qt/panel_renderer.h"
#include "platform/camera/qt/video_view.h"

namespace quillo::camera {
namespace {

TEST(PanelRendererTest, LatestFrameWinsAndAStoppedRendererPaintsNothingLate) {
  QWidget panel;
  panel.resize(8, 8);
  PanelRenderer renderer(&panel);
  auto frame = [](int value) {
    return Image{cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(value)), Origin::TopLeft};
  };
  std::thread capture([&] {
    for (int v = 1; v <= 3; ++v) renderer.showFrame(frame(v));
  });
  capture.join();
  QApplication::processEvents();
  EXPECT_EQ(renderer.view()->frame().pixelColor(0, 0), QColor(3, 3, 3));

  // A frame stored just before stop is shown by the stop itself; the
  // repaint it posted must not bring anything back after the view moved on.
  std::thread last([&] { renderer.showFrame(frame(9)); });
  last.join();
  renderer.freeze();
  EXPECT_EQ(renderer.view()->frame().pixelColor(0, 0), QColor(9, 9, 9));
  renderer.view()->setFrame(QImage());
  QApplication::processEvents();
  EXPECT_TRUE(renderer.view()->frame().isNull());
}

TEST(DisplayImageTest, CopiesColoursPutsTheTopRowFirstAndReusesItsPixels) {
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(255, 0, 0));
  bgr.row(0).setTo(cv::Scalar(0, 0, 255));
  Image frame{bgr, Origin::TopLeft};
  QImage shown;
  cv::Mat scratch;
  toDisplayImage(frame, {}, shown, scratch);
  const uchar* pixels = shown.constBits();
  bgr.setTo(cv::Scalar(0, 255, 0));  // the capture buffer is reused
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(0, 0, 255));
  frame.origin = Origin::BottomLeft;
  bgr.row(0).setTo(cv::Scalar(0, 0, 255));
  toDisplayImage(frame, {}, shown, scratch);
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 0), QColor(0, 255, 0));
  EXPECT_EQ(shown.constBits(), pixels);  // no image made anew

  // Pixels the UI thread still holds are left alone.
  const QImage held = shown;
  bgr.setTo(cv::Scalar(9, 9, 9));
  toDisplayImage(frame, {}, shown, scratch);
  EXPECT_EQ(held.pixelColor(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(9, 9, 9));
}

// Colour blocks over two gradients: what a camera shows, with edges.
cv::Mat testPicture(cv::Size size) {
  cv::Mat bgr(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const bool block = (x / 16 + y / 16) % 2 == 0;
      bgr.at<cv::Vec3b>(y, x) = {uchar(255 * x / size.width), uchar(255 * y / size.height),
                                 uchar(block ? 220 : 30)};
    }
  return bgr;
}

// The view gets each frame scaled once on its way; what it paints keeps the
// place, size, borders and look of Qt's own smooth painting of the frame.
TEST(VideoPictureTest, ScaledOnceWithItsAspectAndBordersAsQtPaintsIt) {
  struct Case {
    QSize frame, panel;
  } const cases[] = {
      {{64, 48}, {64, 48}},    // 1:1
      {{256, 144}, {64, 48}},  // a quarter, bars above and below
      {{120, 48}, {70, 70}},   // down, bars above and below
      {{32, 48}, {90, 60}},    // up, bars left and right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame.width()) + "x" +
                 ::testing::PrintToString(c.frame.height()) + " in " +
                 ::testing::PrintToString(c.panel.width()) + "x" +
                 ::testing::PrintToString(c.panel.height()));
    const cv::Mat bgr = testPicture({c.frame.width(), c.frame.height()});
    QWidget panel;
    panel.resize(c.panel);
    panel.show();
    PanelRenderer renderer(&panel);
    renderer.showFrame(Image{bgr, Origin::TopLeft});
    QApplication::processEvents();
    VideoView* view = renderer.view();
    const QRect target = view->frameRect();
    ASSERT_EQ(view->frame().size(), target.size());

    QImage expected(c.panel, QImage::Format_RGB32);
    expected.fill(Qt::black);
    {
      QPainter painter(&expected);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step),
                                       QImage::Format_BGR888));
    }
    EXPECT_EQ(target.size(), VideoView::fittedSize(c.frame, c.panel));
    EXPECT_EQ(target.center(), QRect(QPoint(), c.panel).center());
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), c.panel);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < c.panel.height(); ++y)
      for (int x = 0; x < c.panel.width(); ++x) {
        const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
        if (!target.contains(x, y)) {
          ASSERT_EQ(a, qRgb(0, 0, 0)) << "border at " << x << "," << y;
          continue;
        }
        for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
          sum += std::abs(d);
          worst = std::max(worst, std::abs(d));
        }
      }
    EXPECT_LT(sum / (3.0 * target.width() * target.height()), 1.0);
    EXPECT_LE(worst, 8);
  }
}

}  // namespace
}  // namespace quillo::camera

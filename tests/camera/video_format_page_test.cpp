// The video format page: sizes, rates and pixel formats a camera offers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "platform/camera/qt/video_format_page.h"

namespace quillo::camera {
namespace {

TEST(VideoFormatPageTest, PixelFormatChoiceListsThatFormatsSizes) {
  const auto sizesFor = [](std::uint32_t fourcc) {
    // Automatic and MJPG offer 1280x720, YUYV tops out at 640x480.
    std::vector<SizeOption> sizes{{640, 480, {15, 30}}, {320, 240, {30}}};
    if (fourcc != 1) sizes.insert(sizes.begin(), {1280, 720, {30}});
    return sizes;
  };
  VideoFormatPage page("cam", sizesFor, {1280, 720, 30},
                       {{1, "YUYV (YUYV 4:2:2)"}, {2, "MJPG (Motion-JPEG)"}}, 2);
  auto* formats = page.findChild<QComboBox*>("pixelFormatList");
  auto* list = page.findChild<QListWidget*>("sizeList");
  ASSERT_TRUE(formats && list);
  EXPECT_EQ(formats->currentText(), "MJPG (Motion-JPEG)");
  EXPECT_EQ(list->currentItem()->text(), "1280x720");
  formats->setCurrentIndex(1);  // YUYV
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentItem()->text(), "640x480");
  EXPECT_EQ(page.chosenPixelFormat(), 1u);
  const VideoFormat chosen = page.chosen();
  EXPECT_EQ(chosen.width, 640);
  EXPECT_EQ(chosen.fps, 30);
}

// The page shows the size the camera would open at: on a tie the larger,
// in whatever order the driver lists its sizes.
TEST(VideoFormatPageTest, NearestSizeOnATieIsTheLargerInEitherOrder) {
  const std::vector<SizeOption> listings[] = {
      {{600, 480, {30}}, {680, 480, {30}}},
      {{680, 480, {30}}, {600, 480, {30}}},
  };
  for (const std::vector<SizeOption>& sizes : listings) {
    VideoFormatPage page("cam", [&](std::uint32_t) { return sizes; }, {640, 480, 30});
    EXPECT_EQ(page.chosen().width, 680) << "listed first: " << sizes[0].width;
  }
}

// 1280x720 at 25 fps is not to be had: the page says what rate it gives
// instead, and stops saying so once the user picks a rate.
TEST(VideoFormatPageTest, SizeThatForcesAnotherRateSaysSo) {
  const auto sizesFor = [](std::uint32_t) {
    return std::vector<SizeOption>{{640, 480, {25, 30}}, {1280, 720, {10, 12.5}}};
  };
  VideoFormatPage page("cam", sizesFor, {640, 480, 25});
  page.show();
  auto* list = page.findChild<QListWidget*>("sizeList");
  auto* rates = page.findChild<QComboBox*>("rateList");
  auto* note = page.findChild<QLabel*>("rateNote");
  ASSERT_TRUE(list && rates && note);
  EXPECT_FALSE(note->isVisible());

  list->setCurrentRow(1);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "The camera offers no 25 fps at 1280x720: it will run at 12.5 fps.");
  EXPECT_EQ(page.chosen().fps, 12.5);

  QTest::keyClick(rates, Qt::Key_Up);
  EXPECT_EQ(page.chosen().fps, 10);
  EXPECT_FALSE(note->isVisible());

  list->setCurrentRow(0);
  EXPECT_FALSE(note->isVisible());
  EXPECT_EQ(page.chosen().fps, 25);
}

// An unplugged camera offers nothing; OK must not undo earlier choices.
TEST(VideoFormatPageTest, PageWithNothingToOfferKeepsEveryEarlierChoice) {
  const auto nothing = [](std::uint32_t) { return std::vector<SizeOption>{}; };
  VideoFormatPage page("cam", nothing, {1280, 720, 30}, {}, 2);
  const VideoFormat chosen = page.chosen();
  EXPECT_EQ(chosen.width, 1280);
  EXPECT_EQ(chosen.height, 720);
  EXPECT_EQ(chosen.fps, 30);
  EXPECT_EQ(page.chosenPixelFormat(), 2u);
}

}  // namespace
}  // namespace quillo::camera

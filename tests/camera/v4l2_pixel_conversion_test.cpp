/*
 * Compares convertToBgr() with OpenCV's own conversions. Random pictures in several raw camera
 * layouts are copied into buffers with padded rows, converted, and held against cv::cvtColor() of
 * the unpadded picture, where no difference at all is accepted. MJPEG has a test of its own,
 * because its input is compressed, has no row length and loses a little colour. Both tests also
 * feed in buffers that are too short and expect a plain false.
 */
#include "platform/camera/core/v4l2_pixel_conversion.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quillo::camera {
namespace {

// Width and height have to be even: YUYV and UYVY share colour between two pixels, NV12 between
// blocks of two by two.
constexpr int width = 8, height = 6, padding = 8;

// A camera buffer: the picture in the given layout, rows padded.
std::vector<unsigned char> buffer(const cv::Mat& picture, int rowBytes) {
  const int stride = rowBytes + padding;
  // Padding keeps the value 0xEE, so a conversion that takes it for picture gives wrong pixels.
  // For YUYV a row has 16 bytes and the stride is 24.
  std::vector<unsigned char> bytes(std::size_t(stride) * picture.rows, 0xEE);
  for (int y = 0; y < picture.rows; ++y)
    std::memcpy(&bytes[std::size_t(y) * stride], picture.ptr(y), std::size_t(rowBytes));
  return bytes;
}

// rowBytes is the length of a row without padding, in bytes and not pixels: 16 for YUYV, 8 for
// NV12, 24 for RGB at width 8.
struct ConversionCase {
  const char* name;
  std::uint32_t fourcc;
  cv::Mat native;          // the camera's own layout
  int rowBytes;
  cv::ColorConversionCodes code;  // what OpenCV would do with it
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class PixelConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PixelConversionTest, MatchesOpenCvAndSkipsTheRowPadding) {
  const ConversionCase& c = GetParam();
  const auto bytes = buffer(c.native, c.rowBytes);
  cv::Mat bgr;
  ASSERT_TRUE(canConvertToBgr(c.fourcc));
  ASSERT_TRUE(convertToBgr(c.fourcc, bytes.data(), bytes.size(), width, height,
                           c.rowBytes + padding, bgr));
  cv::Mat expected;
  cv::cvtColor(c.native, expected, c.code);
  ASSERT_EQ(bgr.type(), CV_8UC3);
  // The largest difference over all pixels and channels, so a single wrong byte fails the test.
  EXPECT_EQ(cv::norm(bgr, expected, cv::NORM_INF), 0);
  // A buffer cut short is refused, not read past.
  EXPECT_FALSE(convertToBgr(c.fourcc, bytes.data(), bytes.size() / 2, width,
                            height, c.rowBytes + padding, bgr));
}

// The upper bound of randu() is exclusive, so values run from 0 to 255.
cv::Mat randomMat(int rows, int type) {
  cv::Mat m(rows, width, type);
  cv::randu(m, 0, 256);
  return m;
}

// NV12 passes height * 3 / 2 = 9 rows: 6 of brightness followed by 3 of interleaved colour, all 8
// bytes long.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelConversionTest,
    ::testing::Values(
        ConversionCase{"yuyv", V4L2_PIX_FMT_YUYV, randomMat(height, CV_8UC2),
                       width * 2, cv::COLOR_YUV2BGR_YUYV},
        ConversionCase{"uyvy", V4L2_PIX_FMT_UYVY, randomMat(height, CV_8UC2),
                       width * 2, cv::COLOR_YUV2BGR_UYVY},
        ConversionCase{"nv12", V4L2_PIX_FMT_NV12, randomMat(height * 3 / 2, CV_8UC1),
                       width, cv::COLOR_YUV2BGR_NV12},
        ConversionCase{"grey", V4L2_PIX_FMT_GREY, randomMat(height, CV_8UC1), width,
                       cv::COLOR_GRAY2BGR},
        ConversionCase{"rgb", V4L2_PIX_FMT_RGB24, randomMat(height, CV_8UC3),
                       width * 3, cv::COLOR_RGB2BGR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MjpegConversionTest, DecodesGoodFramesAndSkipsCorruptOnes) {
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 250)), jpeg);
  cv::Mat bgr;
  ASSERT_TRUE(convertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), width,
                           height, 0, bgr));
  // JPEG is lossy, hence the tolerance. Channel 2 is red in BGR order, so swapped channels would
  // give a value near 0.
  EXPECT_NEAR(bgr.at<cv::Vec3b>(3, 3)[2], 250, 4);
  // A frame of another size than was agreed is as bad as a corrupt one.
  EXPECT_FALSE(convertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 16, 12, 0, bgr));
  // Twenty bytes end within the JPEG headers, before any picture data.
  std::vector<unsigned char> broken(jpeg.begin(), jpeg.begin() + 20);
  EXPECT_FALSE(convertToBgr(V4L2_PIX_FMT_MJPEG, broken.data(), broken.size(),
                            width, height, 0, bgr));
  // Some drivers hand back a buffer with nothing in it: skipped, not thrown.
  EXPECT_FALSE(convertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), 0, width, height, 0, bgr));
  EXPECT_FALSE(canConvertToBgr(v4l2_fourcc('H', '2', '6', '4')));
}

}  // namespace
}  // namespace quillo::camera

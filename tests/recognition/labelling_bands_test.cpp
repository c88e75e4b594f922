// Labelling in bands on OpenCV's threads gives what one band gives.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "recognition/color_blobs.h"
#include "recognition/entry_points.h"

namespace quillo {
namespace {

// Dense speckle (a pixel in the box with probability 1/2, far past 1025
// blobs) and a random picture, in YCrCb.
std::vector<cv::Mat> speckledPictures() {
  cv::RNG rng(77);
  cv::Mat coin(480, 640, CV_8UC1), speckle(480, 640, CV_8UC3, cv::Scalar(100, 100, 100));
  rng.fill(coin, cv::RNG::UNIFORM, 0, 2);
  // coin holds 0 or 1, because the upper bound of a uniform fill is exclusive, and setTo reads it
  // as a mask: about half the pixels take the red that the box accepts, the rest stay grey.
  speckle.setTo(cv::Scalar(76, 255, 85), coin);
  cv::Mat random(301, 517, CV_8UC3);
  rng.fill(random, cv::RNG::UNIFORM, 0, 256);
  return {speckle, random};
}

struct Labelled {
  BlobList list;
  std::vector<int> parents;
};

// Runs one complete pass on its own BlobPass and copies out the list and each run's parent before
// the storage is released, so two results can be compared after both passes have ended.
std::unique_ptr<Labelled> labelledWith(const cv::Mat& ycrcb, int threads, int bands) {
  cv::setNumThreads(threads);
  BlobPass pass;
  RunLengthImage& runs = beginBlobPass(pass, ycrcb.cols, ycrcb.rows);
  const CamImageView view{ycrcb.data, ycrcb.cols, ycrcb.rows, static_cast<std::ptrdiff_t>(ycrcb.step)};
  EXPECT_TRUE(camRLEEncodeColor(view, runs, ColorThresholds()));
  auto out = std::make_unique<Labelled>();
  out->list = labelBlobPass(pass, bands);
  for (const CamRun& run : runs.runs) out->parents.push_back(run.parent);
  releaseBlobStorageOf(pass);
  cv::setNumThreads(1);
  return out;
}

TEST(LabelColorBlobsInBands, SameListAndRunLabelsForEveryThreadAndBandCount) {
  InitColorThresholds();
  for (const cv::Mat& ycrcb : speckledPictures()) {
    // One thread and one band is the yardstick; every other combination has to reproduce it
    // exactly.
    const auto whole = labelledWith(ycrcb, 1, 1);
    ASSERT_GT(whole->list.count, 0);
    for (int threads : {1, 2, 4, 8}) {
      // The last entry asks for as many bands as the picture has rows, 480 for the speckle and 301
      // for the random picture.
      for (int bands : {0, 2, 5, 16, ycrcb.rows}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, " << bands << " bands");
        const auto cut = labelledWith(ycrcb, threads, bands);
        ASSERT_EQ(cut->list.count, whole->list.count);
        // Comparing bytes makes the order of the blobs count as well as each field; only the first
        // count entries are compared.
        EXPECT_EQ(std::memcmp(cut->list.blobs, whole->list.blobs,
                              sizeof(BlobInfo) * static_cast<size_t>(whole->list.count)),
                  0);
        EXPECT_EQ(cut->parents, whole->parents);
      }
    }
  }
}

// With four threads 40000 runs stay in one band and 70000 make two, while 5000000 stop at the
// thread count. With one thread even 5000000 runs give a single band.
TEST(LabelColorBlobsInBands, OneBandPerThreadOnlyWhereTheRunsRepayIt) {
  cv::setNumThreads(4);
  EXPECT_EQ(labellingBands(0), 1);
  EXPECT_EQ(labellingBands(40000), 1);
  EXPECT_EQ(labellingBands(70000), 2);
  EXPECT_EQ(labellingBands(5000000), 4);
  cv::setNumThreads(1);
  EXPECT_EQ(labellingBands(5000000), 1);
}

}  // namespace
}  // namespace quillo

#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "platform/runlength/run_length.h"

namespace quillo {

// The colour box of the shapes we look for, in Y, Cr, Cb order:
// minimum and maximum of each channel, both included. Takes in pure red.
inline constexpr std::array<std::int32_t, 6> DefaultThresholds = {15, 255, 140, 255, 60, 120};

// Fills a table with DefaultThresholds (count 6, the other slots zero).
void initThresholdTable(ThresholdTable& table);

// Prepares the program's table; once, before capture starts.
void InitColorThresholds();

// The program's table; count 0 until InitColorThresholds has run.
const ThresholdTable& ColorThresholds();

// The records of one labelling pass.
struct BlobPass {
  std::unique_ptr<RunLengthImage> record;
  std::unique_ptr<BlobList> blobs;
};

// Labels the in-box regions of an 8-bit 3-channel YCrCb image. The list stays
// valid until releaseBlobStorage(pass). Any other image gives an empty list.
const BlobList& labelColorBlobs(const cv::Mat& ycrcb, const ThresholdTable& table,
                                BlobPass& pass);
void releaseBlobStorage(BlobPass& pass);

// One run storage estimate per 16 pixels, halves to even.
std::int32_t maxRunsFor(std::int32_t width, std::int32_t height);

// The same with the program's table and its one pass.
const BlobList& LabelColorBlobs(const cv::Mat& ycrcb);
void ReleaseBlobStorage();

}  // namespace quillo

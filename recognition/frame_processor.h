#pragma once

#include <opencv2/core/mat.hpp>

#include "platform/image/image.h"
#include "platform/runlength/run_length.h"
#include "recognition/shape_detector.h"

namespace quillo {

// Turns frames into the smoothed, marked picture. Holds the working images,
// which live from the first frame until release().
class FrameProcessor {
 public:
  // Leaves a frame that is not 8-bit 3-channel (or is empty) untouched.
  void process(Image& frame, const Template& tmpl, const ThresholdTable& thresholds);
  void release();

  bool hasWorkingImages() const { return !WorkImage.mat.empty(); }
  const Image& workImage() const { return WorkImage; }
  const Image& yCrCbImage() const { return YCrCbImage; }
  const cv::Mat& smoothingScratch() const { return scratch_; }

 private:
  void createWorkingImages(const Image& frame);

  Image WorkImage;
  Image YCrCbImage;
  cv::Mat scratch_;  // the frame with a one-pixel border, input of the smoothing
};

}  // namespace quillo

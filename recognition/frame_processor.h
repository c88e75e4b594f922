#pragma once

#include <opencv2/core/mat.hpp>

#include "platform/image/image.h"
#include "platform/runlength/run_length.h"
#include "recognition/frame_pass/frame_pass.h"
#include "recognition/shape_detector.h"

namespace quillo {

// Turns frames into the smoothed, marked picture. The frame itself is the
// working copy: it is smoothed in place and marked, so nothing is copied
// back. Holds the YCrCb image and the pass's scratch, which live from the
// first frame until release().
class FrameProcessor {
 public:
  // Leaves a frame that is not 8-bit 3-channel (or is empty) untouched.
  void process(Image& frame, const Template& tmpl, const ThresholdTable& thresholds);
  void release();

  bool hasWorkingImages() const { return !YCrCbImage.mat.empty(); }
  const Image& yCrCbImage() const { return YCrCbImage; }

 private:
  Image YCrCbImage;
  FramePass pass_;
};

}  // namespace quillo

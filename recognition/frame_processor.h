#pragma once

#include <opencv2/core/mat.hpp>

#include "platform/image/image.h"
#include "platform/runlength/run_length.h"
#include "recognition/color_blobs.h"
#include "recognition/frame_pass/frame_pass.h"
#include "recognition/shape_detector.h"

namespace quillo {

// Sees the runs and blobs of a pass after the marks are drawn, before they
// are released; it may not keep them.
class PassInspector {
 public:
  virtual void inspect(const RunLengthImage& runs, const BlobList& blobs) = 0;

 protected:
  ~PassInspector() = default;
};

// Turns frames into the smoothed, marked picture. The frame itself is the
// working copy: it is smoothed in place and marked, so nothing is copied
// back. Holds the YCrCb image, the pass's scratch and the run and blob
// records, which live from the first frame until release().
class FrameProcessor {
 public:
  // Leaves a frame that is not 8-bit 3-channel (or is empty) untouched.
  void process(Image& frame, const Template& tmpl, const ThresholdTable& thresholds,
               PassInspector* inspector = nullptr);
  void release();

  // How many bands of rows the pass and the labelling cut a frame into: 0
  // (the default) chooses from OpenCV's thread count; 1 keeps the whole
  // frame on the calling thread, waking no other. The result is the same.
  void setBands(int bands) { bands_ = bands; }

  bool hasWorkingImages() const { return !YCrCbImage.mat.empty(); }
  const Image& yCrCbImage() const { return YCrCbImage; }

 private:
  Image YCrCbImage;
  FramePass pass_;
  BlobPass blobs_;  // the runs and blobs, emptied for each frame
  int bands_ = 0;
};

}  // namespace quillo

#include "recognition/frame_processor.h"

#include "recognition/color_blobs.h"

namespace quillo {

void FrameProcessor::process(Image& frame, const Template& tmpl, const ThresholdTable& thresholds,
                             PassInspector* inspector) {
  if (frame.mat.empty() || frame.mat.type() != CV_8UC3) return;
  // The camera may change its size without a release first; start afresh
  // rather than read or write past the old images.
  if (!hasWorkingImages() || YCrCbImage.mat.size() != frame.mat.size() ||
      YCrCbImage.origin != frame.origin) {
    release();
    YCrCbImage.mat.create(frame.mat.size(), CV_8UC3);
    YCrCbImage.origin = frame.origin;
  }
  BlobPass blobs;
  RunLengthImage& runs = beginBlobPass(blobs, frame.mat.cols, frame.mat.rows);
  pass_.run(frame.mat, YCrCbImage.mat, thresholds, runs, bands_);
  const BlobList& list = labelBlobPass(blobs, bands_);
  markShapesWith(frame.mat, runs, list, tmpl);
  if (inspector) inspector->inspect(runs, list);
  releaseBlobStorageOf(blobs);
}

void FrameProcessor::release() {
  YCrCbImage = Image{};
  pass_.release();
}

}  // namespace quillo

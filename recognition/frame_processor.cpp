#include "recognition/frame_processor.h"

#include <opencv2/imgproc.hpp>

#include "recognition/bilateral/bilateral_3x3.h"

namespace quillo {

void FrameProcessor::createWorkingImages(const Image& frame) {
  const cv::Size size = frame.mat.size();
  WorkImage.mat.create(size, CV_8UC3);
  WorkImage.origin = frame.origin;
  YCrCbImage.mat.create(size, CV_8UC3);
  YCrCbImage.origin = frame.origin;
}

void FrameProcessor::process(Image& frame, const Template& tmpl, const ThresholdTable& thresholds) {
  if (frame.mat.empty() || frame.mat.type() != CV_8UC3) return;
  // The camera may change its size without a release first; start afresh
  // rather than read or write past the old images.
  if (!hasWorkingImages() || WorkImage.mat.size() != frame.mat.size() ||
      WorkImage.origin != frame.origin) {
    release();
    createWorkingImages(frame);
  }
  bilateral3x3(frame.mat, scratch_, WorkImage.mat);
  cv::cvtColor(WorkImage.mat, YCrCbImage.mat, cv::COLOR_BGR2YCrCb);
  findShapesWith(WorkImage.mat, YCrCbImage.mat, tmpl, thresholds);
  WorkImage.mat.copyTo(frame.mat);
}

void FrameProcessor::release() {
  WorkImage = Image{};
  YCrCbImage = Image{};
  scratch_.release();
}

}  // namespace quillo

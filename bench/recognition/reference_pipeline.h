#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/template_loader.h"

namespace quillo::bench {

// The steps of ProcessFrame, each the obvious OpenCV call, with the
// connected-components algorithm given (cv::CCL_DEFAULT, cv::CCL_GRANA, ...).
// Scratch images are kept from call to call.
class ReferencePipeline {
 public:
  explicit ReferencePipeline(int labelling = cv::CCL_DEFAULT) : labelling_(labelling) {}
  void process(cv::Mat& frame, const Template& tmpl);

 private:
  int labelling_;
  cv::Mat work_, smooth_, ycrcb_, mask_, labels_, stats_, centroids_;
};

}  // namespace quillo::bench

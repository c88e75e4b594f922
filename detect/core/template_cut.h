#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "platform/runlength/run_length.h"
#include "recognition/template_loader.h"

namespace quillo::detect {

struct CutTemplateRequest {
  std::string picture;             // any still the file camera accepts
  std::string output;              // the PNG to write
  std::optional<cv::Point> at;     // a pixel of the region to cut; the largest region without
  std::optional<long> frame;       // of a video, from 0; picture is then a video (or a still for 0)
};

// The region under the point (or the largest) of the regions a frame pass
// with these thresholds finds in a picture, tight as a 0/255 silhouette at
// its own pixel size and checked as a template; problem says why not, naming
// the picture by name.
struct TemplateCut {
  cv::Mat silhouette;
  cv::Rect box;
  Template checked;
  std::string problem;
};
TemplateCut cutTemplateFrom(const cv::Mat& bgr, std::optional<cv::Point> at,
                            const ThresholdTable& thresholds, const std::string& name);

// Cuts the red region under the point (or the largest) tight as a 0/255
// silhouette at its own pixel size, writes it, and prints the template
// check's report of it on stdout. Messages go to stderr, prefixed with the
// program's name. Gives the exit status: 0, 1 for an unusable picture or
// no region, 3 when the check warns.
int runCutTemplate(const CutTemplateRequest& request, const char* program);

// The picture as a file camera shows it, at its own size; an empty picture
// and the reason when it cannot be used.
cv::Mat loadStillPicture(const std::string& path, std::string& problem);
// Frame index (from 0) of a video, or of a still, which has one.
cv::Mat loadFrameOf(const std::string& path, long index, std::string& problem);

}  // namespace quillo::detect

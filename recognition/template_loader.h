#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

#include "recognition/shape_moments.h"

namespace quillo {

inline constexpr const char* kTemplateFileName = QUILLO_TEMPLATE_NAME;

// The reference silhouette and the figures derived from it.
struct Template {
  cv::Mat image;  // 8-bit grey as loaded; non-zero pixels form the silhouette
  double aspect = 0.0;     // width / height of the whole image
  double signature = 0.0;  // MomentSignature(image)
  HuMoments hu{};          // of the image as loaded, as cv::matchShapes takes it
  bool valid() const { return !image.empty(); }
};

struct TemplateStatus {
  bool ok = false;
  std::string message;  // on failure: the full path and what is wrong with it
};

// Reads a template from a file; leaves `out` untouched on failure.
TemplateStatus loadTemplateFile(const std::string& path, Template& out);

// Makes a template from an 8-bit grey picture already in memory.
TemplateStatus makeTemplate(const cv::Mat& grey, Template& out);

// The folder of the running executable, with a trailing '/'; empty if unknown.
std::string executableFolder();

// Reads sagomaBase.png from the folder of the running executable.
TemplateStatus loadTemplateBesideProgram(Template& out);

}  // namespace quillo

#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

#include "detect/serve/recognition_settings.h"
#include "detect/serve/request_checks.h"

namespace quillo::detect {

// Teaches from the region under the point of a frame as it came from the
// source: its colour box, or its silhouette as the template. Changes
// settings only on success, with a few words of what was taught in said;
// otherwise problem says why.
bool teachFromFrame(const TeachRequest& teach, const cv::Mat& source, RecognitionSettings& settings,
                    std::string& said, std::string& problem);

}  // namespace quillo::detect

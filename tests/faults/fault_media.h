#pragma once

#include <filesystem>
#include <string>

#include <opencv2/core/mat.hpp>

#include "tests/support/temp_folder.h"

namespace quillo::testing {

// Makes the files a file camera may be handed: good and broken clips and
// stills in formats other than 8-bit BGR, in a temporary folder of its own
// that goes with it.
class FaultMedia {
 public:
  const std::filesystem::path& folder() const { return folder_.path(); }

  // A short MJPEG clip of distinct frames: each frame's colour tells its index.
  std::filesystem::path clip(const std::string& name, cv::Size size, int frames);
  // The first fraction of a good clip's bytes.
  std::filesystem::path truncatedClip(const std::string& name, double keep);
  std::filesystem::path empty(const std::string& name);
  std::filesystem::path text(const std::string& name);
  // A still written as it stands (16-bit, grey, with alpha, huge, ...).
  std::filesystem::path still(const std::string& name, const cv::Mat& pixels);

 private:
  testing::TempFolder folder_;
};

}  // namespace quillo::testing

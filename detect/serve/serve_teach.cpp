#include "detect/serve/serve_teach.h"

#include <memory>

#include "detect/core/template_cut.h"

namespace quillo::detect {
bool teachFromFrame(const TeachRequest& teach, const cv::Mat& source, RecognitionSettings& settings,
                    std::string& said, std::string& problem) {
  const cv::Point at(teach.x, teach.y);
  if (!cv::Rect(0, 0, source.cols, source.rows).contains(at)) {
    problem = "the point " + std::to_string(at.x) + "," + std::to_string(at.y) + " lies outside the frame (" +
              std::to_string(source.cols) + "×" + std::to_string(source.rows) + " pixels)";
    return false;
  }
  if (teach.what == TeachRequest::What::Template) {
    auto table = std::make_unique<ThresholdTable>();
    fillThresholds(settings, *table);
    TemplateCut cut = cutTemplateFrom(source, at, *table, "the latest frame");
    if (!cut.problem.empty()) {
      problem = cut.problem;
      return false;
    }
    settings.tmpl = std::make_shared<const Template>(std::move(cut.checked));
    settings.templateName = "taught";
    said = "template of " + std::to_string(cut.box.width) + "×" + std::to_string(cut.box.height) +
           " pixels at " + std::to_string(cut.box.x) + "," + std::to_string(cut.box.y);
    return true;
  }
  problem = "teaching a colour is not built yet";
  return false;
}

}  // namespace quillo::detect

/*
 * Carries out one teach request on a frame: it cuts a template at the point or takes a new colour
 * box from there, and changes the given settings. On failure it returns false with problem set and
 * leaves the settings untouched; on success said describes what was learnt.
 */
#include "detect/serve/serve_teach.h"

#include <memory>

#include <algorithm>
#include <cstdio>

#include "detect/core/colour_teach.h"
#include "detect/core/template_cut.h"

namespace quillo::detect {
bool teachFromFrame(const TeachRequest& teach, const cv::Mat& source, RecognitionSettings& settings,
                    std::string& said, std::string& problem) {
  const cv::Point at(teach.x, teach.y);
  // contains leaves out the right and bottom edges: a 640×480 frame takes 639,479 but not 640,479.
  // An empty frame contains no point, so it is refused here too.
  if (!cv::Rect(0, 0, source.cols, source.rows).contains(at)) {
    problem = "the point " + std::to_string(at.x) + "," + std::to_string(at.y) + " lies outside the frame (" +
              std::to_string(source.cols) + "×" + std::to_string(source.rows) + " pixels)";
    return false;
  }
  if (teach.what == TeachRequest::What::Template) {
    auto table = std::make_unique<ThresholdTable>();
    // The cut works with the colour box in force now, so a colour taught earlier affects the
    // templates cut after it.
    fillThresholdTable(settings.colour, *table);
    TemplateCut cut = cutTemplateFrom(source, at, *table, "the latest frame");
    if (!cut.problem.empty()) {
      problem = cut.problem;
      return false;
    }
    // A new template beside the others, or in place of the one it is named
    // as; the first stays the window's.
    const std::string label = teach.label.empty() ? std::string(kTaughtLabel) : teach.label;
    // The label is copied and only cut.checked is moved, so label and cut.box can still be used
    // for the message below.
    ServedTemplate taught{label, "taught", std::move(cut.checked)};
    const auto same = std::find_if(settings.templates.begin(), settings.templates.end(),
                                   [&](const ServedTemplate& t) { return t.label == label; });
    // Replacing in place keeps the order of the list. Teaching twice without a label therefore
    // leaves one "taught" template, the newer one.
    if (same != settings.templates.end()) *same = std::move(taught);
    else settings.templates.push_back(std::move(taught));
    said = "template \"" + label + "\" of " + std::to_string(cut.box.width) + "×" + std::to_string(cut.box.height) +
           " pixels at " + std::to_string(cut.box.x) + "," + std::to_string(cut.box.y);
    return true;
  }
  const TaughtColour taught = teachColour(source, at);
  if (!taught.ok) {
    problem = taught.problem;
    return false;
  }
  settings.colour = taught.box;
  said = "colour " + colourBoxText(taught.box) + " from the region at " + std::to_string(taught.region.x) + "," +
         std::to_string(taught.region.y);
  if (taught.wide()) {
    char share[64];
    // restShare is a fraction: 0.125 prints as 12.5%.
    std::snprintf(share, sizeof share, " (wide: it takes in %.1f%% of the rest of the frame too)",
                  100 * taught.restShare);
    said += share;
  }
  return true;
}

}  // namespace quillo::detect

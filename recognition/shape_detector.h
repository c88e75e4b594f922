#pragma once

#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "platform/runlength/run_length.h"

namespace quillo {

inline constexpr const char* kTemplateFileName = QUILLO_TEMPLATE_NAME;

// The reference silhouette and the figures derived from it.
struct Template {
  cv::Mat image;  // 8-bit grey as loaded; non-zero pixels form the silhouette
  double aspect = 0.0;     // width / height of the whole image
  double signature = 0.0;  // MomentSignature(image)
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

// Loads the program's template from sagomaBase.png beside the executable.
TemplateStatus LoadTemplate();

// The program's template; invalid until LoadTemplate succeeded.
const Template& CurrentTemplate();

// m00 * 100000 / (mu20 + mu02) over the non-zero pixels; none when the
// image has no pixel or all of them lie in one point.
std::optional<double> MomentSignature(const cv::Mat& image);

// The four checks, in the order the pass applies them.
bool passesSizeCheck(int area);
bool passesAspectCheck(int width, int height, double templateAspect);
int scaledShapeDistance(double distance);  // distance * 1000, halves to even
bool passesShapeCheck(double distance);
bool passesSignatureCheck(double signature, double templateSignature);

// Row of the blue mid-line: height / 2, halves to even.
int midLineRow(int height);

// What became of one blob in a pass.
enum class Verdict { TooSmall, WrongAspect, NoSignature, ShapeDiffers, SignatureDiffers, Marked };

// Judges one blob and, if it matches, paints its mask pixels green in image
// and boxes it in cyan. The mask bounds are the table's first six slots.
Verdict judgeBlob(cv::Mat& image, const cv::Mat& ycrcb, const BlobInfo& blob,
                  const Template& tmpl, const ThresholdTable& thresholds);

// The detector pass: mid-line, labelling, checks and marks. image is 8-bit
// BGR and receives the marks; ycrcb is its YCrCb conversion, same size.
// Anything else is left alone.
void findShapes(cv::Mat& image, const cv::Mat& ycrcb, const Template& tmpl,
                const ThresholdTable& thresholds);

// The pass with the program's template and colour thresholds.
void FindShapes(cv::Mat& image, const cv::Mat& ycrcb);

}  // namespace quillo

#include "detect/core/template_cut.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/core/shape_heading.h"
#include "platform/camera/core/file_reader.h"
#include "platform/image/picture_file.h"
#include "recognition/color_blobs.h"
#include "recognition/frame_processor.h"
#include "recognition/template_report.h"

namespace quillo::detect {
namespace {

// 255 at every pixel the frame pass found in the colour box, 0 elsewhere.
class InColourPixels final : public PassInspector {
 public:
  void inspect(const RunLengthImage& runs, const BlobList&) override {
    mask = cv::Mat::zeros(runs.height, runs.width, CV_8UC1);
    for (const CamRun& run : runs.runs)
      mask.row(run.y).colRange(run.x, run.xEnd).setTo(255);
  }
  cv::Mat mask;
};

bool writePng(const cv::Mat& picture, const std::string& path) {
  std::vector<uchar> bytes;
  if (!cv::imencode(".png", picture, bytes)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  return bool(out);
}

// "left edge", "top and right edges"; empty when the box is inside.
std::string edgesTouched(const cv::Rect& box, cv::Size picture) {
  std::vector<const char*> sides;
  if (box.x == 0) sides.push_back("left");
  if (box.y == 0) sides.push_back("top");
  if (box.br().x == picture.width) sides.push_back("right");
  if (box.br().y == picture.height) sides.push_back("bottom");
  std::string text;
  for (std::size_t i = 0; i < sides.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == sides.size() ? " and " : ", ") + sides[i];
  return sides.empty() ? text : text + (sides.size() == 1 ? " edge" : " edges");
}

// The axis and sense a match's direction is measured from.
std::string headingText(const ShapeHeading& heading) {
  char text[120];
  if (!heading.axisDegrees) return "no axis stands out: matches get no direction";
  if (!heading.headingDegrees) {
    std::snprintf(text, sizeof text, "axis %.1f°, no sense: matches get no direction", *heading.axisDegrees);
    return text;
  }
  std::snprintf(text, sizeof text, "axis %.1f°, sense %.1f° (a match's direction is its turn from these)",
                *heading.axisDegrees, *heading.headingDegrees);
  return text;
}

}  // namespace

cv::Mat loadStillPicture(const std::string& path, std::string& problem) {
  const FileLook look = lookAtFile(path);
  if (look.problem.empty() && look.picture == PictureFormat::None && !look.head.empty()) {
    problem = "Not a still picture (PNG, JPEG or BMP expected): " + path;
    return {};
  }
  camera::FileReader file(path);
  if (const camera::OpenResult opened = file.open(); !opened.ok()) {
    problem = opened.message;
    return {};
  }
  cv::Mat picture;
  file.next(picture);
  return camera::asFrame(std::move(picture));
}

cv::Mat loadFrameOf(const std::string& path, long index, std::string& problem) {
  camera::FileReader file(path);
  if (const camera::OpenResult opened = file.open(); !opened.ok()) {
    problem = opened.message;
    return {};
  }
  cv::Mat picture;
  for (long read = 0; read <= index; ++read) {
    const camera::ReadResult next = file.next(picture);
    if (next.status == camera::ReadStatus::Frame) continue;
    if (next.status == camera::ReadStatus::End)
      problem = "--frame " + std::to_string(index) + ": " + path + " has " + std::to_string(read) +
                (read == 1 ? " frame" : " frames") + " (0 to " + std::to_string(read - 1) + ")";
    else
      problem = next.message + ": " + path;
    return {};
  }
  return file.kind() == camera::FileKind::Still ? camera::asFrame(std::move(picture)) : picture;
}

TemplateCut cutTemplateFrom(const cv::Mat& bgr, std::optional<cv::Point> at,
                            const ThresholdTable& thresholds, const std::string& name) {
  TemplateCut cut;
  const auto fail = [&cut](const std::string& message) {
    cut.problem = message;
    return cut;
  };
  // The program's own pass finds the regions, after its smoothing.
  Image frame{bgr.clone()};
  FrameProcessor processor;
  InColourPixels found;
  processor.process(frame, Template{}, thresholds, &found);
  if (found.mask.empty()) return fail("Cannot look for red regions in " + name);

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(found.mask, labels, stats, centroids, 8,
                                                     CV_32S);
  if (count <= 1) return fail("No red region in " + name);
  int label = 0;
  if (at) {
    if (!cv::Rect(0, 0, labels.cols, labels.rows).contains(*at)) {
      return fail("The point " + std::to_string(at->x) + "," + std::to_string(at->y) +
                  " lies outside the picture (" + std::to_string(labels.cols) + "×" +
                  std::to_string(labels.rows) + " pixels)");
    }
    label = labels.at<int>(*at);
    if (label == 0) {
      return fail("No red region at " + std::to_string(at->x) + "," + std::to_string(at->y) +
                  " in " + name + " (it has " + std::to_string(count - 1) +
                  (count == 2 ? " red region)" : " red regions)"));
    }
  } else {
    for (int i = 1; i < count; ++i)
      if (label == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(label, cv::CC_STAT_AREA))
        label = i;
  }

  // Only the region's own pixels: other red things that reach into its box
  // belong to no copy of this object.
  cut.box = cv::Rect(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                     stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
  const cv::Mat silhouette = labels(cut.box) == label;
  const TemplateStatus usable = makeTemplate(silhouette, cut.checked);
  if (!usable.ok) {
    return fail("The red region at " + std::to_string(cut.box.x) + "," + std::to_string(cut.box.y) +
                " is too small for a template: it " + usable.message);
  }
  cut.silhouette = silhouette;
  return cut;
}

int runCutTemplate(const CutTemplateRequest& request, const char* program) {
  const auto fail = [program](const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
  };
  std::string problem;
  const cv::Mat picture = request.frame ? loadFrameOf(request.picture, *request.frame, problem)
                                        : loadStillPicture(request.picture, problem);
  if (picture.empty()) return fail(problem);
  ThresholdTable thresholds{};
  initThresholdTable(thresholds);
  const TemplateCut cut = cutTemplateFrom(picture, request.at, thresholds, request.picture);
  if (!cut.problem.empty()) return fail(cut.problem);
  const cv::Mat& silhouette = cut.silhouette;
  const cv::Rect& box = cut.box;
  if (!writePng(silhouette, request.output)) return fail("Cannot write " + request.output);

  std::printf("cut:       %d×%d pixels at %d,%d of %s into %s\n", box.width, box.height, box.x,
              box.y, request.picture.c_str(), request.output.c_str());
  std::printf("heading:   %s\n", headingText(shapeHeadingOf(cv::moments(silhouette, true))).c_str());
  TemplateReport report = checkTemplate(request.output);
  if (!report.loaded) return fail(report.message);
  if (const std::string edges = edgesTouched(box, picture.size()); !edges.empty())
    report.warnings.push_back("the region touches the picture's " + edges +
                              ": the object may be cut off, and copies of the whole object then differ");
  printTemplateReport(stdout, report);
  return templateReportStatus(report);
}

}  // namespace quillo::detect

/*
 * Binds the recognition code to one set of module-wide objects, so callers need not pass a
 * template, table or pass themselves. PrepareRecognition fills the table and template, which the
 * frame and shape calls then read. Nothing here locks, so start-up must finish before frames
 * arrive.
 */
#include "recognition/entry_points.h"

#include <cstdio>

#include "recognition/color_blobs.h"
#include "recognition/shape_detector.h"

namespace quillo {
namespace {

// The module's state. The template and the table are written once at
// start-up, before capture; the rest belongs to the capture thread.
Template programTemplate;
ThresholdTable colorThresholds{};
BlobPass modulePass;
FrameProcessor frameProcessor;

}  // namespace

void FrameCallback(Image& frame) { ProcessFrame(frame); }

void ProcessFrame(Image& frame) { frameProcessor.process(frame, programTemplate, colorThresholds); }

void ReleaseWorkingImages() { frameProcessor.release(); }

void FindShapes(cv::Mat& image, const cv::Mat& ycrcb) {
  findShapesWith(image, ycrcb, programTemplate, colorThresholds);
}

void InitColorThresholds() { initThresholdTable(colorThresholds); }

const ThresholdTable& ColorThresholds() { return colorThresholds; }

// Each call replaces the list in modulePass, so a reference kept from an earlier call dangles.
const BlobList& LabelColorBlobs(const cv::Mat& ycrcb) {
  return labelColorBlobsWith(ycrcb, colorThresholds, modulePass);
}

void ReleaseBlobStorage() { releaseBlobStorageOf(modulePass); }

TemplateStatus LoadTemplate() { return loadTemplateBesideProgram(programTemplate); }

const Template& CurrentTemplate() { return programTemplate; }

// The table is filled even when the template fails to load; the returned status speaks for the
// template alone.
TemplateStatus PrepareRecognition() {
  InitColorThresholds();
  return LoadTemplate();
}

bool prepareRecognitionOrReport(const char* program) {
  const TemplateStatus status = PrepareRecognition();
  if (!status.ok) std::fprintf(stderr, "%s: %s\n", program, status.message.c_str());
  return status.ok;
}

const FrameProcessor& moduleFrameProcessor() { return frameProcessor; }

}  // namespace quillo

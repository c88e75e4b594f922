#pragma once

// The program's recognition: the entry points by the names the program and
// the camera service know, over the module's one template, threshold table,
// blob pass and working images. Each forwards to an explicit form that takes
// its inputs, for tests and tools that bring their own.
//
// What the program runs on every frame is FrameCallback -> ProcessFrame ->
// FrameProcessor: one pass filters, converts and encodes the runs in bands
// (FramePass), labelBlobPass labels them, markShapesWith checks and marks.
// FindShapes and LabelColorBlobs are not on that path: they take a YCrCb
// picture someone already has and encode it themselves, then label and mark
// with the same code, for tools and benchmarks that start from YCrCb.

#include <opencv2/core/mat.hpp>

#include "platform/image/image.h"
#include "platform/runlength/run_length.h"
#include "recognition/frame_processor.h"
#include "recognition/template_loader.h"

namespace quillo {

// Registered with the camera service as its frame callback.
void FrameCallback(Image& frame);

// Smooths the frame, finds and marks matching shapes, writes the result back.
void ProcessFrame(Image& frame);

// Drops the working images; only while capture is stopped.
void ReleaseWorkingImages();

// The detector pass on a picture and its YCrCb conversion, with the
// program's template and colour thresholds; not what ProcessFrame runs.
void FindShapes(cv::Mat& image, const cv::Mat& ycrcb);

// Prepares the program's table; once, before capture starts.
void InitColorThresholds();

// The program's table; count 0 until InitColorThresholds has run.
const ThresholdTable& ColorThresholds();

// Labelling of a YCrCb picture with the program's table into the module's
// one pass, valid until ReleaseBlobStorage; not what ProcessFrame runs.
const BlobList& LabelColorBlobs(const cv::Mat& ycrcb);
void ReleaseBlobStorage();

// Loads the program's template from sagomaBase.png beside the executable.
TemplateStatus LoadTemplate();

// The program's template; invalid until LoadTemplate succeeded.
const Template& CurrentTemplate();

// Start-up in the program's order: the colour thresholds, then the template.
TemplateStatus PrepareRecognition();

// The same for programs without a window: on failure prints
// "program: message" to standard error and gives false.
bool prepareRecognitionOrReport(const char* program);

// The processor behind ProcessFrame and ReleaseWorkingImages.
const FrameProcessor& moduleFrameProcessor();

}  // namespace quillo

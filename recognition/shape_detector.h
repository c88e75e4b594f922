#pragma once

#include <opencv2/core/mat.hpp>

#include "platform/runlength/run_length.h"
#include "recognition/shape_moments.h"
#include "recognition/template_loader.h"

namespace quillo {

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
// and boxes it in cyan. The mask is every encoded pixel of runs (the pass's
// run-length picture of image) inside the blob's box.
Verdict judgeBlob(cv::Mat& image, const RunLengthImage& runs, const BlobInfo& blob,
                  const Template& tmpl);

// The detector pass on blobs labelled already from runs, the run-length
// picture of image: mid-line, checks and marks. What ProcessFrame runs.
void markShapesWith(cv::Mat& image, const RunLengthImage& runs, const BlobList& blobs,
                    const Template& tmpl);

// The detector pass from a YCrCb picture: encoding and labelling of ycrcb,
// then markShapesWith. image is 8-bit BGR and receives the marks; ycrcb is
// its YCrCb conversion, same size. Anything else is left alone. Behind
// FindShapes, not on ProcessFrame's path.
void findShapesWith(cv::Mat& image, const cv::Mat& ycrcb, const Template& tmpl,
                    const ThresholdTable& thresholds);

}  // namespace quillo

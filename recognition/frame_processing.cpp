/*
 * Forwards frames and the release of working images to the module's frame processor, fetching
 * template and thresholds anew for each frame.
 */
#include "recognition/frame_processing.h"

#include "recognition/colour_blobs.h"
#include "recognition/frame_processor.h"
#include "recognition/shape_detector.h"

namespace quillo {

void FrameCallback(Image& frame) { ProcessFrame(frame); }

void ProcessFrame(Image& frame) {
  moduleFrameProcessor().process(frame, CurrentTemplate(), ColorThresholds());
}

void ReleaseWorkingImages() { moduleFrameProcessor().release(); }

}  // namespace quillo

#pragma once

#include "platform/image/image.h"

namespace quillo {

// Registered with the camera service as its frame callback.
void FrameCallback(Image& frame);

// Smooths the frame, finds and marks matching shapes, writes the result back.
void ProcessFrame(Image& frame);

// Drops the working images; only while capture is stopped.
void ReleaseWorkingImages();

}  // namespace quillo

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "recognition/frame_pass/frame_pass_kernels.h"

namespace quillo {

// A way to filter a band: one of our vector kernels, or none (filter stays
// null) for OpenCV's filter throughout.
struct FramePassKernel {
  const char* name;
  void (*filter)(const BandJob& job);
  std::size_t (*scratchBytes)(int width);
  bool testsBox;  // writes BandJob::inside
};

const FramePassKernel& openCVKernel();

// Our kernels this processor runs, best first.
std::vector<const FramePassKernel*> runnableKernels();

// The first runnable kernel whose result on the probe picture is OpenCV's
// to the bit, else OpenCV's filter; chosen once.
const FramePassKernel& chosenKernel();

// The runnable kernel of that name; OpenCV's filter for any other name.
const FramePassKernel& kernelNamed(std::string_view name);

// The filter's neighbour weights as our kernels take them.
const NeighbourWeights& neighbourWeights();

}  // namespace quillo

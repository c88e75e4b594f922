#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "recognition/frame_pass/frame_pass_kernels.h"

namespace quillo {

// The kernels, each compiled for its own instructions: call one only where
// runnableKernels() lists it. Fused accumulates with fused multiply-add, as
// OpenCV's AVX2 build does where it has FMA; separate multiplies and adds.
namespace avx2 {  // AVX2 and FMA
std::size_t bandScratch(int width);
void filterBandFused(const BandJob& job);
void filterBandSeparate(const BandJob& job);
// BGR to YCrCb for n pixels, as cv::cvtColor does it.
void yCrCbRow(const std::uint8_t* bgr, std::uint8_t* out, int n);
}  // namespace avx2
namespace avx512 {  // AVX-512 F, BW, VBMI and VNNI, 16 pixels at a time
std::size_t bandScratch(int width);
void filterBandFused(const BandJob& job);
void filterBandSeparate(const BandJob& job);
}  // namespace avx512

// A way to filter a band: one of our vector kernels, or none (filter stays
// null) for OpenCV's filter throughout.
struct FramePassKernel {
  const char* name;
  void (*filter)(const BandJob& job);
  std::size_t (*scratchBytes)(int width);
};

// Our kernels this processor runs, best first. QUILLO_CPU_DISABLE in the
// environment (a list such as "AVX512" or "AVX512,AVX2", like OpenCV's
// OPENCV_CPU_DISABLE) leaves out the kernels of those instruction sets, so
// that a narrower machine's path can be run and measured on a wider one.
std::vector<const FramePassKernel*> runnableKernels();

// The first runnable kernel whose result on the probe picture is OpenCV's
// to the bit, else OpenCV's filter; chosen once.
const FramePassKernel& chosenKernel();

// The runnable kernel of that name; OpenCV's filter for any other name.
const FramePassKernel& kernelNamed(std::string_view name);

// The filter's neighbour weights as our kernels take them.
const NeighbourWeights& neighbourWeights();

}  // namespace quillo

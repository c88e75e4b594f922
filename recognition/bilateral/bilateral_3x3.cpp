#include "recognition/bilateral/bilateral_3x3.h"

#include "recognition/bilateral/bilateral_3x3_kernels.h"

#include <cstdint>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace quillo {
namespace {

// OpenCV's 8-bit bilateral filter with diameter 3 takes the four neighbours
// at distance 1 and the centre (the corners lie at sqrt 2, outside the
// radius), weighs each by its space weight times the colour weight of the
// summed absolute channel difference, and divides by the summed weights in
// single precision. Its AVX2 code runs 32 pixels at a time; the columns past
// the last such block take other arithmetic, and we leave them to OpenCV.
constexpr int kBlock = 32;
constexpr double kSigma = 3.0;

const Bilateral3x3Weights& weights() {
  static const Bilateral3x3Weights w = [] {
    Bilateral3x3Weights t{};
    const double colourCoeff = -0.5 / (kSigma * kSigma);
    const double spaceCoeff = -0.5 / (kSigma * kSigma);
    for (int i = 0; i < Bilateral3x3Weights::kColourEntries; ++i) {
      t.colour[i] = static_cast<float>(std::exp(i * i * colourCoeff));
    }
    t.space = static_cast<float>(std::exp(1.0 * spaceCoeff));
    t.centre = static_cast<float>(std::exp(0.0 * spaceCoeff));
    return t;
  }();
  return w;
}

Planes splitWithBorder(const cv::Mat& src, cv::Mat& scratch) {
  const int w = src.cols;
  const int h = src.rows;
  scratch.create(3 * (h + 2) + 3 * h, w + 2, CV_8UC1);
  cv::Mat in[3];
  cv::Mat out[3];
  for (int c = 0; c < 3; ++c) {
    in[c] = scratch(cv::Rect(0, c * (h + 2), w + 2, h + 2));
    out[c] = scratch(cv::Rect(0, 3 * (h + 2) + c * h, w, h));
  }
  cv::Mat inner[3] = {in[0](cv::Rect(1, 1, w, h)), in[1](cv::Rect(1, 1, w, h)), in[2](cv::Rect(1, 1, w, h))};
  cv::split(src, inner);
  for (int c = 0; c < 3; ++c) {
    // Reflect without repeating the edge, as OpenCV's default border does.
    const int top = cv::borderInterpolate(-1, h, cv::BORDER_REFLECT_101);
    const int bottom = cv::borderInterpolate(h, h, cv::BORDER_REFLECT_101);
    in[c].row(top + 1).copyTo(in[c].row(0));
    in[c].row(bottom + 1).copyTo(in[c].row(h + 1));
    const int left = cv::borderInterpolate(-1, w, cv::BORDER_REFLECT_101) + 1;
    const int right = cv::borderInterpolate(w, w, cv::BORDER_REFLECT_101) + 1;
    for (int y = 0; y < h + 2; ++y) {
      std::uint8_t* row = in[c].ptr(y);
      row[0] = row[left];
      row[w + 1] = row[right];
    }
  }
  return {{in[0].data, in[1].data, in[2].data},
          {out[0].data, out[1].data, out[2].data},
          static_cast<std::ptrdiff_t>(scratch.step[0]),
          static_cast<std::ptrdiff_t>(scratch.step[0])};
}

enum class Kernel { OpenCV, Avx512Fused, Avx512Separate, Avx2Fused, Avx2Separate };

bool isFused(Kernel k) { return k == Kernel::Avx512Fused || k == Kernel::Avx2Fused; }

void runOurs(Kernel kernel, const cv::Mat& src, cv::Mat& scratch, cv::Mat& dst) {
  const int blocks = src.cols / kBlock * kBlock;
  dst.create(src.size(), CV_8UC3);
  const Planes planes = splitWithBorder(src, scratch);
  const Bilateral3x3Weights& wt = weights();
  const FilterWeights filterWeights{wt.colour, wt.space, wt.centre};
  if (kernel == Kernel::Avx512Fused || kernel == Kernel::Avx512Separate) {
    filterPlanesAvx512(planes, blocks, src.rows, isFused(kernel), filterWeights);
  } else {
    filterPlanesAvx2(planes, blocks, src.rows, isFused(kernel), filterWeights);
  }
  const int h = src.rows;
  const int w = src.cols;
  cv::Mat outPlanes[3];
  for (int c = 0; c < 3; ++c) outPlanes[c] = scratch(cv::Rect(0, 3 * (h + 2) + c * h, blocks, h));
  cv::Mat left = dst(cv::Rect(0, 0, blocks, h));
  cv::merge(outPlanes, 3, left);
  if (blocks < w) {
    // OpenCV's own arithmetic for the last columns; the strip is a view, so
    // it reads its real left neighbours.
    cv::Mat tail = dst(cv::Rect(blocks, 0, w - blocks, h));
    cv::bilateralFilter(src(cv::Rect(blocks, 0, w - blocks, h)), tail, 3, kSigma, kSigma);
  }
}

const char* nameOf(Kernel k) {
  switch (k) {
    case Kernel::Avx512Fused:
      return "avx512 fused";
    case Kernel::Avx512Separate:
      return "avx512 separate";
    case Kernel::Avx2Fused:
      return "avx2 fused";
    case Kernel::Avx2Separate:
      return "avx2 separate";
    case Kernel::OpenCV:
      break;
  }
  return "opencv";
}

// Ours, best first, as far as this processor runs them.
std::vector<Kernel> runnableKernels() {
  std::vector<Kernel> kernels;
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return kernels;
  if (__builtin_cpu_supports("avx512f")) kernels.insert(kernels.end(), {Kernel::Avx512Fused, Kernel::Avx512Separate});
  kernels.insert(kernels.end(), {Kernel::Avx2Fused, Kernel::Avx2Separate});
  return kernels;
}

// Neighbourhoods (centre, up, left, right, down) whose result depends on
// whether the sums are accumulated with fused multiply-add or not.
constexpr std::uint8_t kTellingCrosses[][5][3] = {
    {{77, 241, 144}, {75, 241, 144}, {79, 237, 142}, {78, 240, 142}, {75, 238, 144}},
    {{159, 233, 83}, {159, 229, 79}, {157, 233, 80}, {157, 233, 83}, {162, 233, 82}},
    {{27, 136, 139}, {28, 138, 138}, {28, 133, 135}, {27, 138, 139}, {28, 135, 136}},
};

cv::Mat probePicture() {
  cv::Mat probe(24, 3 * kBlock + 5, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < probe.rows; ++y)
    for (int x = 0; x < probe.cols; ++x)
      for (int c = 0; c < 3; ++c)
        probe.at<cv::Vec3b>(y, x)[c] =
            cv::saturate_cast<uchar>(40 * c + 2 * x + y + rng.uniform(-6, 7) + (x % 13 == 0 ? 60 : 0));
  const cv::Point offsets[5] = {{0, 0}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    const cv::Point centre(10 + 10 * i, 5 + 6 * i);
    for (int n = 0; n < 5; ++n) {
      const auto& px = kTellingCrosses[i][n];
      probe.at<cv::Vec3b>(centre + offsets[n]) = cv::Vec3b(px[0], px[1], px[2]);
    }
  }
  return probe;
}

// Whether a kernel gives OpenCV's bits with this OpenCV build.
bool probeAccepts(Kernel kernel) {
  const cv::Mat probe = probePicture();
  cv::Mat expected, scratch, actual;
  cv::bilateralFilter(probe, expected, 3, kSigma, kSigma);
  runOurs(kernel, probe, scratch, actual);
  return cv::norm(actual, expected, cv::NORM_INF) == 0.0;
}

// Ours only where the probe accepts it; decided once.
Kernel kernel() {
  static const Kernel chosen = [] {
    for (Kernel k : runnableKernels()) {
      if (probeAccepts(k)) return k;
    }
    return Kernel::OpenCV;
  }();
  return chosen;
}

void filterWith(Kernel k, const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) {
  if (src.empty() || src.type() != CV_8UC3) return;
  if (src.isSubmatrix() || src.data == dst.data) {
    // A view is filtered as a picture of its own; an in-place call needs a copy.
    const cv::Mat whole = src.clone();
    filterWith(k, whole, padded, dst);
    return;
  }
  if (k == Kernel::OpenCV || src.cols < kBlock) {
    cv::bilateralFilter(src, dst, 3, kSigma, kSigma);
    padded.create(1, 1, CV_8UC1);
    return;
  }
  runOurs(k, src, padded, dst);
}

}  // namespace

const char* bilateral3x3Kernel() { return nameOf(kernel()); }

const Bilateral3x3Weights& bilateral3x3Weights() { return weights(); }

cv::Mat bilateral3x3ProbePicture() { return probePicture(); }

std::vector<Bilateral3x3KernelInfo> bilateral3x3Kernels() {
  std::vector<Bilateral3x3KernelInfo> kernels;
  for (Kernel k : runnableKernels()) kernels.push_back({nameOf(k), probeAccepts(k)});
  return kernels;
}

void bilateral3x3Using(const std::string& name, const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) {
  for (Kernel k : runnableKernels()) {
    if (name == nameOf(k)) return filterWith(k, src, padded, dst);
  }
  filterWith(Kernel::OpenCV, src, padded, dst);
}

void bilateral3x3(const cv::Mat& src, cv::Mat& padded, cv::Mat& dst) {
  filterWith(kernel(), src, padded, dst);
}

}  // namespace quillo

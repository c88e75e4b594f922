#include "recognition/frame_pass/frame_pass.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <optional>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "recognition/bilateral/bilateral_3x3.h"
#include "recognition/frame_pass/frame_pass_kernels.h"
#include "recognition/frame_pass/ycrcb.h"

#if defined(__SANITIZE_THREAD__)
#define QUILLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLO_TSAN 1
#endif
#endif
#ifdef QUILLO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace quillo {
namespace {

// OpenCV's thread pool (TBB here) is built without ThreadSanitizer, which
// therefore cannot see that a band starts after the pass set it up and ends
// before the pass reads its results. Tell it so; bands stay unordered among
// themselves, so a race between two bands is still reported.
void announce([[maybe_unused]] void* point) {
#ifdef QUILLO_TSAN
  __tsan_release(point);
#endif
}
void await([[maybe_unused]] void* point) {
#ifdef QUILLO_TSAN
  __tsan_acquire(point);
#endif
}

template <typename Body>
class BandLoop : public cv::ParallelLoopBody {
 public:
  explicit BandLoop(const Body& body) : body_(body) {}
  void operator()(const cv::Range& range) const override {
    await(const_cast<BandLoop*>(this));
    for (int k = range.start; k < range.end; ++k) body_(k);
    announce(&done_);
  }
  int* done() { return &done_; }

 private:
  const Body& body_;
  mutable int done_ = 0;  // only its address is used
};

// Two bands a thread balance the load, but no band is cut smaller than
// about a millisecond's work: each band wakes a worker, and a worker with
// nothing more to do spins before it sleeps, which costs more than a band
// that small saves. A VGA frame is one band, done on the calling thread.
int bandsFor(int width, int height) {
  constexpr std::int64_t kPixelsPerBand = std::int64_t{1} << 19;
  const int threads = std::max(1, cv::getNumThreads());
  const std::int64_t pixels = std::int64_t{width} * height;
  const std::int64_t repaid = (pixels + kPixelsPerBand / 2) / kPixelsPerBand;
  return static_cast<int>(std::clamp<std::int64_t>(repaid, 1, threads == 1 ? 1 : 2 * threads));
}

// Runs body(k) for bands 0..count-1 on OpenCV's threads, one band a stripe.
template <typename Body>
void forEachBand(int count, const Body& body) {
  BandLoop<Body> loop(body);
  announce(&loop);
  cv::parallel_for_(cv::Range(0, count), loop, count);
  await(loop.done());
}

// Our kernel takes 32 columns at a time, as OpenCV's AVX2 filter does; the
// columns past the last such block take other arithmetic there, and we leave
// them to OpenCV.
constexpr int kBlock = 32;
// From this summed difference on the colour weights are subnormal: they
// never reach a rounded result next to the centre's weight of one.
constexpr int kFirstNegligible = 40;

// ours: our vector kernel, else OpenCV's filter throughout. fused: it
// accumulates with fused multiply-add, as OpenCV's AVX2 build does where it has FMA.
struct Kernel {
  const char* name;
  bool ours;
  bool fused;
};
constexpr Kernel kOpenCV{"opencv", false, false};
constexpr Kernel kOurs[] = {{"avx2 fused", true, true}, {"avx2 separate", true, false}};

bool haveAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Neighbour weights as our kernel takes them; none where the filter's own
// table would not fit it.
bool neighbourWeights(NeighbourWeights& out) {
  const Bilateral3x3Weights& w = bilateral3x3Weights();
  for (int d = kFirstNegligible; d < Bilateral3x3Weights::kColourEntries; ++d) {
    if (w.colour[d] >= FLT_MIN) return false;
  }
  for (int d = 0; d < 48; ++d) out.byDifference[d] = d < kFirstNegligible ? w.space * w.colour[d] : 0.0f;
  return true;
}

const NeighbourWeights& weights() {
  static const NeighbourWeights table = [] {
    NeighbourWeights t{};
    neighbourWeights(t);
    return t;
  }();
  return table;
}

// Copies of the original rows a band reads but its neighbours overwrite.
struct Halo {
  std::vector<std::uint8_t> above, below;
};

}  // namespace

struct FramePass::Band {
  int first = 0;
  int end = 0;
  std::vector<std::uint8_t> planes;  // three plane rows, reused from frame to frame
  std::vector<float> weights;        // weights within a row and between two pairs of rows
  Halo halo;
};

namespace {

struct PassJob {
  cv::Mat& frame;
  cv::Mat& ycrcb;
  const cv::Mat& filteredByOpenCV;
  const ThresholdTable& table;
  const Kernel& kernel;
  int blocks;  // columns our kernel filters
};

class PlaneSlots {
 public:
  PlaneSlots(std::vector<std::uint8_t>& storage, int width) : width_(width) {
    const std::size_t bytes = planeBytesStride(width);
    const std::size_t values = planeValuesStride(width);
    const std::size_t slotSize = 3 * bytes + 3 * values * sizeof(float);
    storage.resize(3 * slotSize);  // operator new's alignment suits the floats
    for (int s = 0; s < 3; ++s) {
      std::uint8_t* base = storage.data() + s * slotSize;
      for (int c = 0; c < 3; ++c) {
        slots_[s].bytes[c] = base + c * bytes;
        slots_[s].values[c] = reinterpret_cast<float*>(base + 3 * bytes) + c * values;
      }
    }
  }

  // The plane row of picture row `row`, split from `pixels` unless a slot
  // holds it already; a slot is taken from a row not in `keep`.
  const PlaneRow& get(int row, const std::uint8_t* pixels, const int keep[3]) {
    for (int s = 0; s < 3; ++s) {
      if (rows_[s] == row) return slots_[s];
    }
    int s = 0;
    while (rows_[s] == keep[0] || rows_[s] == keep[1] || rows_[s] == keep[2]) ++s;
    splitRowAvx2(pixels, width_, slots_[s]);
    rows_[s] = row;
    return slots_[s];
  }

 private:
  int width_;
  PlaneRow slots_[3];
  int rows_[3] = {-2, -2, -2};
};

// The weights between two pairs of rows: a row's down weights are the next
// row's up weights, and at the picture's edges both are one pair.
class VerticalWeights {
 public:
  VerticalWeights(float* storage, int width) : rows_{storage, storage + width} {}

  const float* between(int a, const PlaneRow& rowA, int b, const PlaneRow& rowB, int width,
                       const std::pair<int, int>& keep) {
    const std::pair<int, int> pair = std::minmax(a, b);
    for (int s = 0; s < 2; ++s) {
      if (pairs_[s] == pair) return rows_[s];
    }
    const int s = pairs_[0] == keep ? 1 : 0;
    weightsBetweenRowsAvx2(rowA, rowB, width, weights(), rows_[s]);
    pairs_[s] = pair;
    return rows_[s];
  }

 private:
  float* rows_[2];
  std::pair<int, int> pairs_[2] = {{-2, -2}, {-2, -2}};
};

int reflect(int row, int height) { return cv::borderInterpolate(row, height, cv::BORDER_REFLECT_101); }

void runBand(const PassJob& job, FramePass::Band& band, CamRunBand& runs) {
  cv::Mat& frame = job.frame;
  const int w = frame.cols;
  const int h = frame.rows;
  camRLEBeginBand(runs, band.first, job.table);
  // Rows of the band are read before they are written; the rows next to it
  // come from the copies taken before any band started.
  auto original = [&](int row) -> const std::uint8_t* {
    if (row == band.first - 1) return band.halo.above.data();
    if (row == band.end) return band.halo.below.data();
    return frame.ptr(row);
  };
  std::optional<PlaneSlots> slots;
  std::optional<VerticalWeights> vertical;
  float* along = nullptr;
  if (job.blocks > 0) {
    slots.emplace(band.planes, w);
    band.weights.resize(3 * static_cast<std::size_t>(job.blocks) + 32);
    vertical.emplace(band.weights.data(), job.blocks);
    along = band.weights.data() + 2 * job.blocks;
  }
  for (int y = band.first; y < band.end; ++y) {
    std::uint8_t* out = frame.ptr(y);
    std::uint8_t* ycc = job.ycrcb.ptr(y);
    if (job.blocks > 0) {
      const int need[3] = {reflect(y - 1, h), y, reflect(y + 1, h)};
      const PlaneRow& up = slots->get(need[0], original(need[0]), need);
      const PlaneRow& mid = slots->get(need[1], original(need[1]), need);
      const PlaneRow& down = slots->get(need[2], original(need[2]), need);
      const std::pair<int, int> upPair = std::minmax(need[0], y);
      const float* upWeights = vertical->between(need[0], up, y, mid, job.blocks, {-2, -2});
      const float* downWeights = vertical->between(y, mid, need[2], down, job.blocks, upPair);
      filterRowAvx2(up, mid, down, job.blocks, job.kernel.fused, weights(), {upWeights, downWeights, along},
                    out, ycc);
    }
    if (job.blocks < w) {
      const int x = job.blocks;
      std::memcpy(out + 3 * x, job.filteredByOpenCV.ptr(y), static_cast<std::size_t>(3 * (w - x)));
      bgrToYCrCbRow(out + 3 * x, ycc + 3 * x, w - x);
    }
    camRLEEncodeRow(runs, ycc, w);
  }
}

// Runs our kernel on a small picture that tells OpenCV's arithmetic apart,
// and accepts it only if every byte and run comes out as OpenCV's own
// filter, conversion and the plain encoder give them.
bool probeAccepts(const Kernel& kernel);

std::vector<const Kernel*> runnableKernels() {
  NeighbourWeights unused;
  if (!haveAvx2() || !neighbourWeights(unused)) return {};
  return {&kOurs[0], &kOurs[1]};
}

const Kernel& chosenKernel() {
  static const Kernel* const chosen = [] {
    for (const Kernel* k : runnableKernels()) {
      if (probeAccepts(*k)) return k;
    }
    return &kOpenCV;
  }();
  return *chosen;
}

}  // namespace

FramePass::FramePass() = default;
FramePass::~FramePass() = default;

void FramePass::release() {
  bands_.reset();
  runs_ = {};
  bandCount_ = 0;
  filteredStorage_ = {};
}

bool FramePass::run(cv::Mat& frame, cv::Mat& ycrcb, const ThresholdTable& table, RunLengthImage& rle,
                    int bands) {
  const Kernel& k = chosenKernel();
  return runWith(k.ours, k.fused, frame, ycrcb, table, rle, bands);
}

bool FramePass::runUsing(const std::string& name, cv::Mat& frame, cv::Mat& ycrcb,
                         const ThresholdTable& table, RunLengthImage& rle, int bands) {
  const Kernel* kernel = &kOpenCV;
  for (const Kernel* k : runnableKernels()) {
    if (name == k->name) kernel = k;
  }
  return runWith(kernel->ours, kernel->fused, frame, ycrcb, table, rle, bands);
}

bool FramePass::runWith(bool ours, bool fused, cv::Mat& frame, cv::Mat& ycrcb, const ThresholdTable& table,
                        RunLengthImage& rle, int bands) {
  rle.runs.clear();
  rle.rowStart.clear();
  rle.encoded = false;
  if (frame.empty() || frame.type() != CV_8UC3) return false;
  const Kernel& kernel = !ours ? kOpenCV : (fused ? kOurs[0] : kOurs[1]);
  const int w = frame.cols;
  const int h = frame.rows;
  ycrcb.create(frame.size(), CV_8UC3);

  const int blocks = kernel.ours ? w / kBlock * kBlock : 0;
  cv::Mat filtered;
  if (blocks < w) {
    // Scratch rather than an image of its own: it lives with the pass.
    filteredStorage_.resize(static_cast<std::size_t>(h) * static_cast<std::size_t>(3 * (w - blocks)));
    filtered = cv::Mat(h, w - blocks, CV_8UC3, filteredStorage_.data());
    // A view's edges reflect like a whole picture's, as ours do.
    const cv::Mat source = frame.isSubmatrix() ? frame.clone() : frame;
    cv::bilateralFilter(source.colRange(blocks, w), filtered, 3, 3.0, 3.0);
  }

  const int count = std::clamp(bands > 0 ? bands : bandsFor(w, h), 1, h);
  if (count != bandCount_) {
    bands_ = std::make_unique<Band[]>(static_cast<std::size_t>(count));
    runs_.resize(static_cast<std::size_t>(count));
    bandCount_ = count;
  }
  const auto rowBytes = static_cast<std::size_t>(3 * w);
  for (int k = 0; k < count; ++k) {
    Band& band = bands_[k];
    band.first = static_cast<int>(static_cast<std::int64_t>(h) * k / count);
    band.end = static_cast<int>(static_cast<std::int64_t>(h) * (k + 1) / count);
    if (band.first > 0) {
      band.halo.above.assign(frame.ptr(band.first - 1), frame.ptr(band.first - 1) + rowBytes);
    }
    if (band.end < h) band.halo.below.assign(frame.ptr(band.end), frame.ptr(band.end) + rowBytes);
  }

  const PassJob job{frame, ycrcb, filtered, table, kernel, blocks};
  const auto band = [&](int k) { runBand(job, bands_[k], runs_[k]); };
  forEachBand(count, band);
  const bool joined = camRLEJoinBands(runs_.data(), runs_.size(), w, h, rle);
  // Run storage belongs to the pass; what the frame left stays in rle alone.
  for (CamRunBand& band : runs_) {
    band.runs = {};
    band.rowStart = {};
  }
  return joined;
}

namespace {

bool probeAccepts(const Kernel& kernel) {
  const cv::Mat probe = bilateral3x3ProbePicture();
  ThresholdTable table{};
  // A box that takes in about half of the probe's colours, so runs start and
  // end all over it.
  const int box[6] = {0, 255, 0, 140, 0, 255};
  std::copy(box, box + 6, table.values);
  table.count = 6;

  cv::Mat expected, expectedYCrCb;
  cv::bilateralFilter(probe, expected, 3, 3.0, 3.0);
  cv::cvtColor(expected, expectedYCrCb, cv::COLOR_BGR2YCrCb);
  RunLengthImage expectedRuns;
  const CamImageView view{expectedYCrCb.data, expectedYCrCb.cols, expectedYCrCb.rows,
                          static_cast<std::ptrdiff_t>(expectedYCrCb.step[0])};
  camRLEEncodeColor(view, expectedRuns, table);

  for (int bands : {1, 3}) {
    cv::Mat frame = probe.clone(), ycrcb;
    RunLengthImage runs;
    FramePass pass;
    if (!pass.runUsing(kernel.name, frame, ycrcb, table, runs, bands)) return false;
    if (cv::norm(frame, expected, cv::NORM_INF) != 0.0 || cv::norm(ycrcb, expectedYCrCb, cv::NORM_INF) != 0.0 ||
        runs.rowStart != expectedRuns.rowStart || runs.runs.size() != expectedRuns.runs.size()) {
      return false;
    }
    for (std::size_t i = 0; i < runs.runs.size(); ++i) {
      const CamRun& a = runs.runs[i];
      const CamRun& b = expectedRuns.runs[i];
      if (a.x != b.x || a.xEnd != b.xEnd || a.y != b.y) return false;
    }
  }
  return true;
}

}  // namespace

const char* framePassKernel() { return chosenKernel().name; }

std::vector<FramePassKernelInfo> framePassKernels() {
  std::vector<FramePassKernelInfo> kernels;
  for (const Kernel* k : runnableKernels()) kernels.push_back({k->name, probeAccepts(*k)});
  return kernels;
}

void bgrToYCrCbRow(const std::uint8_t* bgr, std::uint8_t* out, int n) {
  static const bool vector = haveAvx2();
  if (vector) {
    yCrCbRowAvx2(bgr, out, n);
    return;
  }
  for (int x = 0; x < n; ++x) yCrCbOf(bgr + 3 * x, out + 3 * x);
}

}  // namespace quillo

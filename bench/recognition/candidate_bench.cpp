// The per-candidate work of the detector pass: mask, signature and shape
// distance of every blob that passes the size and aspect checks. Ours takes
// them from the runs with the template's Hu moments computed once; the
// OpenCV way cuts the box out, range-tests it and calls cv::moments and
// cv::matchShapes, which takes the template's moments again every time.

#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/recognition/bench_scenes.h"
#include "recognition/candidate_moments.h"
#include "recognition/color_blobs.h"
#include "recognition/entry_points.h"
#include "recognition/shape_detector.h"

namespace quillo::bench {
namespace {

struct Candidates {
  cv::Mat ycrcb;
  BlobPass pass;
  std::vector<cv::Rect> boxes;

  explicit Candidates(const benchmark::State& state) {
    const cv::Size size = sizeOf(static_cast<int>(state.range(0)));
    cv::cvtColor(scene(size.width, size.height, static_cast<int>(state.range(1))), ycrcb,
                 cv::COLOR_BGR2YCrCb);
    const BlobList& list = labelColorBlobsWith(ycrcb, ColorThresholds(), pass);
    for (int i = 0; i < list.count; ++i) {
      const BlobInfo& b = list.blobs[i];
      if (passesSizeCheck(b.area) && passesAspectCheck(b.width, b.height, CurrentTemplate().aspect)) {
        boxes.emplace_back(b.left, b.top, b.width, b.height);
      }
    }
  }
  ~Candidates() { releaseBlobStorageOf(pass); }
};

void BM_CandidatesFromRuns(benchmark::State& state) {
  const Candidates c(state);
  const Template& tmpl = CurrentTemplate();
  for (auto _ : state) {
    for (const cv::Rect& box : c.boxes) {
      const CandidateMoments m = candidateMoments(*c.pass.record, box);
      benchmark::DoNotOptimize(momentSignatureOf(m.binary));
      benchmark::DoNotOptimize(shapeDistanceI2(huMomentsOf(m.grey), tmpl.hu));
    }
  }
  state.counters["candidates"] = static_cast<double>(c.boxes.size());
}

void BM_CandidatesOpenCV(benchmark::State& state) {
  const Candidates c(state);
  const Template& tmpl = CurrentTemplate();
  for (auto _ : state) {
    for (const cv::Rect& box : c.boxes) {
      cv::Mat colour(box.size(), CV_8UC3), mask(box.size(), CV_8UC1);
      c.ycrcb(box).copyTo(colour);
      cv::inRange(colour, cv::Scalar(15, 140, 60), cv::Scalar(255, 255, 120), mask);
      benchmark::DoNotOptimize(MomentSignature(mask));
      benchmark::DoNotOptimize(cv::matchShapes(mask, tmpl.image, cv::CONTOURS_MATCH_I2, 0));
    }
  }
  state.counters["candidates"] = static_cast<double>(c.boxes.size());
}

BENCHMARK(BM_CandidatesFromRuns)->Apply(scenes);
BENCHMARK(BM_CandidatesOpenCV)->Apply(scenes);

}  // namespace
}  // namespace quillo::bench

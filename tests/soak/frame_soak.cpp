// Pushes many frames of varied scenes through ProcessFrame and checks that
// nothing accumulates: the heap in use does not grow past its level after
// warm-up, and no image buffer made during a pass outlives it.
//
//   frame_soak [--frames N] [--seed S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "recognition/entry_points.h"
#include "tests/soak/counting_mat_allocator.h"
#include "tests/soak/heap_usage.h"
#include "tests/soak/soak_scenes.h"

namespace quillo::testing {
namespace {

struct Options {
  long frames = 3000;
  uint64_t seed = 20261221;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    char* end = nullptr;
    const long long v = std::strtoll(argv[i + 1], &end, 10);
    if (*end != '\0' || v <= 0) return false;
    if (arg == "--frames") {
      o.frames = v;
    } else if (arg == "--seed") {
      o.seed = static_cast<uint64_t>(v);
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

bool hasGreen(const cv::Mat& bgr) {
  cv::Mat green;
  cv::inRange(bgr, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
  return cv::countNonZero(green) > 0;
}

class Soak {
 public:
  Soak(const Options& o, const cv::Mat& silhouette) : options_(o), rng_(o.seed) {
    for (cv::Size size : kSizes) {
      banks_[key(size)] = makeScenes(size, silhouette, rng_);
      frames_[key(size)] = cv::Mat(size, CV_8UC3);
      // Made now, so that the run itself allocates nothing of its own.
      for (const Scene& scene : banks_[key(size)]) times_[timeKey(scene)];
    }
  }

  int run() {
    CountingMatAllocator counter;
    startLive_ = counter.liveBuffers();
    counter_ = &counter;
    const auto start = std::chrono::steady_clock::now();

    long cycle = 0;
    while (processed_ < options_.frames && failures_ == 0) {
      for (const Scene& scene : banks_[key(kBase)]) {
        pass(scene, Origin::TopLeft);
        if (scene.hasMatches && !hasGreen(frames_[key(kBase)])) {
          fail("scene \"" + scene.name + "\" came back without a match");
        }
      }
      sizeChanges(cycle);
      // Back at the base size with working images in place: comparable levels.
      pass(banks_[key(kBase)].front(), Origin::TopLeft);
      const size_t heap = heapInUse();
      if (cycle == kWarmUpCycles) baseline_ = heap;
      if (cycle >= kWarmUpCycles) peak_ = std::max(peak_, heap);
      last_ = heap;
      ++cycle;
    }

    ReleaseWorkingImages();
    if (counter.liveBuffers() != startLive_) {
      fail("image buffers alive after ReleaseWorkingImages: " +
           std::to_string(counter.liveBuffers() - startLive_));
    }
    if (cycle <= kWarmUpCycles) fail("too few frames to get past warm-up");
    if (last_ > baseline_) {
      fail("heap grew by " + std::to_string(last_ - baseline_) + " bytes");
    }

    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    std::printf(
        "frames %ld in %.1f s (%.2f ms/frame), cycles %ld\n"
        "heap in use after warm-up %zu bytes, at the end %zu, highest %zu\n"
        "image buffers per frame's working set %lld, allocated in all %lld\n",
        processed_, seconds, 1000.0 * seconds / processed_, cycle, baseline_,
        last_, peak_, static_cast<long long>(workingSet_),
        static_cast<long long>(counter.totalAllocations()));
    std::printf("ms per frame by scene and size:\n");
    for (const auto& [name, t] : times_) {
      if (t.frames == 0) continue;
      std::printf("  %-28s %8.2f  (%ld frames)\n", name.c_str(), 1000.0 * t.seconds / t.frames, t.frames);
    }
    counter_ = nullptr;
    return failures_ == 0 ? 0 : 1;
  }

 private:
  static inline const cv::Size kBase{640, 480};
  // OpenCV sets up some of its code paths once, on their first use (its own
  // filter for a picture's last columns, for one): the level is taken after
  // every other size has come in each of the three ways sizeChanges has.
  static constexpr long kWarmUpCycles = 15;
  static inline const std::vector<cv::Size> kSizes{
      kBase, {320, 240}, {1280, 720}, {1, 1}, {3, 2}, {161, 97}};

  static std::string key(cv::Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
  }
  static std::string timeKey(const Scene& scene) {
    return scene.name + " " + key(scene.bgr.size());
  }

  // Every few cycles: other sizes, after ReleaseWorkingImages as the settings
  // action does it, or delivered without it, or bottom-up frames.
  void sizeChanges(long cycle) {
    const cv::Size other = kSizes[1 + cycle % (kSizes.size() - 1)];
    const auto& bank = banks_[key(other)];
    switch (cycle % 3) {
      case 0:
        release();
        for (int i = 0; i < 3; ++i) pass(bank[rng_.uniform(0, int(bank.size()))], Origin::TopLeft);
        release();
        break;
      case 1:
        for (int i = 0; i < 3; ++i) pass(bank[rng_.uniform(0, int(bank.size()))], Origin::TopLeft);
        break;
      default:
        release();
        for (int i = 0; i < 3; ++i) {
          const auto& base = banks_[key(kBase)];
          pass(base[rng_.uniform(0, int(base.size()))], Origin::BottomLeft);
        }
        release();
        break;
    }
  }

  void release() {
    ReleaseWorkingImages();
    if (counter_->liveBuffers() != startLive_) {
      fail("image buffers alive after ReleaseWorkingImages: " +
           std::to_string(counter_->liveBuffers() - startLive_));
    }
  }

  void pass(const Scene& scene, Origin origin) {
    cv::Mat& mat = frames_[key(scene.bgr.size())];
    scene.bgr.copyTo(mat);
    Image frame{mat, origin};
    const auto begun = std::chrono::steady_clock::now();
    ProcessFrame(frame);
    SceneTime& time = times_.at(timeKey(scene));
    time.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ++time.frames;
    ++processed_;
    // After any pass only the working images remain, whatever the scene.
    const int64_t set = counter_->liveBuffers() - startLive_;
    if (workingSet_ < 0) workingSet_ = set;
    if (set != workingSet_) {
      fail("after scene \"" + scene.name + "\" at " + key(mat.size()) + ", " +
           std::to_string(set) + " image buffers alive instead of " +
           std::to_string(workingSet_));
    }
    if (frame.mat.data != mat.data || frame.mat.size() != mat.size()) {
      fail("ProcessFrame replaced the frame's buffer instead of writing into it");
    }
  }

  void fail(const std::string& what) {
    if (failures_++ < 10) std::fprintf(stderr, "frame %ld: %s\n", processed_, what.c_str());
  }

  struct SceneTime {
    double seconds = 0;
    long frames = 0;
  };

  Options options_;
  cv::RNG rng_;
  std::map<std::string, SceneTime> times_;
  std::map<std::string, std::vector<Scene>> banks_;
  std::map<std::string, cv::Mat> frames_;
  CountingMatAllocator* counter_ = nullptr;
  int64_t startLive_ = 0;
  int64_t workingSet_ = -1;
  long processed_ = 0;
  size_t baseline_ = 0, peak_ = 0, last_ = 0;
  int failures_ = 0;
};

}  // namespace
}  // namespace quillo::testing

int main(int argc, char** argv) {
  quillo::testing::exactHeapCountsOrRestart(argv);
  // OpenCV's worker threads make their thread-local storage the first time
  // they get work, which on a busy machine can be long after warm-up.
  cv::setNumThreads(1);
  quillo::testing::Options options;
  if (!quillo::testing::parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: frame_soak [--frames N] [--seed S]\n");
    return 2;
  }
  // The program's own start-up steps; the scenes show its silhouette.
  if (!quillo::prepareRecognitionOrReport("frame_soak")) return 1;
  return quillo::testing::Soak(options, quillo::CurrentTemplate().image).run();
}

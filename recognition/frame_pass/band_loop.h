#pragma once

#include <opencv2/core/utility.hpp>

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

namespace quillo::band_loop {

// OpenCV's thread pool (TBB here) is built without ThreadSanitizer, which
// therefore cannot see that a band starts after the pass set it up and ends
// before the pass reads its results. Tell it so; bands stay unordered among
// themselves, so a race between two bands is still reported.
inline void announce([[maybe_unused]] void* point) {
#ifdef QUILLO_TSAN
  __tsan_release(point);
#endif
}
inline void await([[maybe_unused]] void* point) {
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

}  // namespace quillo::band_loop

namespace quillo {

// Runs body(k) for bands 0..count-1 on OpenCV's threads, one band a stripe.
template <typename Body>
void forEachBand(int count, const Body& body) {
  band_loop::BandLoop<Body> loop(body);
  band_loop::announce(&loop);
  cv::parallel_for_(cv::Range(0, count), loop, count);
  band_loop::await(loop.done());
}

}  // namespace quillo

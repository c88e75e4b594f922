#pragma once

#include <atomic>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace quillo::testing {

// Wraps OpenCV's standard allocator and counts the pixel buffers alive, so a
// run can show that no image made during a pass outlives it. Installed as the
// default allocator it sees every cv::Mat buffer, OpenCV's own included.
class CountingMatAllocator : public cv::MatAllocator {
 public:
  CountingMatAllocator();
  ~CountingMatAllocator() override;

  int64_t liveBuffers() const { return live_.load(); }
  int64_t totalAllocations() const { return total_.load(); }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data,
                         size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* data) const override;

 private:
  cv::MatAllocator* std_;
  cv::MatAllocator* previous_;
  mutable std::atomic<int64_t> live_{0};
  mutable std::atomic<int64_t> total_{0};
};

}  // namespace quillo::testing

#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillo::testing {

// Polls until done() holds, running meanwhile() between polls (a GUI test
// handles its events there); false after the limit, which only guards
// against a hang.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
             const std::function<void()>& meanwhile = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillo::testing

#pragma once
// Runs a main-thread queue, as the frames of the game would, until a condition holds.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/engine/main_thread_queue.h"

namespace testing_support {

// Runs `queue` every millisecond until `done` holds (true) or `timeout` passed (false).
inline bool PumpUntil(platform::MainThreadQueue& queue, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    queue.RunPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs `queue` for `duration`, for checking that nothing more arrives.
inline void PumpFor(platform::MainThreadQueue& queue, std::chrono::milliseconds duration) {
  PumpUntil(
      queue, [] { return false; }, duration);
}

}  // namespace testing_support

#pragma once
// The one place where other threads hand work to the main thread: the database client's
// completions and change reports, the advertising provider's events. Posted work runs at the
// start of the next frame, in the order it was posted.

#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class MainThreadQueue {
 public:
  // Safe from any thread.
  void Post(std::function<void()> work);
  // Runs everything posted before this call; work posted while it runs waits for the next call.
  // Work that throws is reported to `failed` and the rest still runs; without `failed` the
  // exception reaches the caller. Main thread only.
  void RunPending(const std::function<void(const std::exception&)>& failed = nullptr);
  bool Empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
};

}  // namespace platform

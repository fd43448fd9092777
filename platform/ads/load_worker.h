#pragma once
// LoadWorker: the thread on which the house ads "load". Each job waits out its delay on the
// worker and is then posted to the main-thread queue, so its completion runs at the start of a
// frame like any other result from another thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/main_thread_queue.h"

namespace platform {

class LoadWorker {
 public:
  explicit LoadWorker(MainThreadQueue& mainThread);
  // Jobs still waiting are dropped; the worker is joined.
  ~LoadWorker();
  LoadWorker(const LoadWorker&) = delete;
  LoadWorker& operator=(const LoadWorker&) = delete;

  // Posts `completion` to the main thread once `delay` has passed. Any thread.
  void After(std::chrono::milliseconds delay, std::function<void()> completion);
  // Waits until every job scheduled so far has been posted (for tests).
  void WaitUntilPosted();

 private:
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void()> completion;
  };
  void Run();

  MainThreadQueue& mainThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform

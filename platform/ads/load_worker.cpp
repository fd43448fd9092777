/*
 * Runs delayed jobs on one thread, which sleeps until the earliest is due and then posts it to the
 * main thread. One condition variable serves new jobs, shutdown and waiters alike, so each wake-up
 * checks the state again.
 */
#include "platform/ads/load_worker.h"

#include <algorithm>

namespace platform {

LoadWorker::LoadWorker(MainThreadQueue& mainThread) : mainThread_(mainThread), thread_([this] { Run(); }) {}

LoadWorker::~LoadWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LoadWorker::After(std::chrono::milliseconds delay, std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::chrono::steady_clock::now() + delay, std::move(completion)});
  }
  changed_.notify_all();
}

void LoadWorker::WaitUntilPosted() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || jobs_.empty(); });
}

void LoadWorker::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // Jobs with equal delays keep the order they were scheduled in.
    auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
    if (next->due > std::chrono::steady_clock::now()) {
      // A job added meanwhile ends this wait early, and the loop picks the earliest again.
      changed_.wait_until(lock, next->due);
      continue;
    }
    // Posted before it is erased, under the lock, so an empty list means everything was posted.
    mainThread_.Post(std::move(next->completion));
    jobs_.erase(next);
    changed_.notify_all();
  }
}

}  // namespace platform

/*
 * Collects work under a mutex and runs it in batches on the thread that calls RunPending.
 */
#include "platform/engine/main_thread_queue.h"

namespace platform {

void MainThreadQueue::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
}

void MainThreadQueue::RunPending(const std::function<void(const std::exception&)>& failed) {
  std::vector<std::function<void()>> batch;
  {
    // The lock covers only the swap: work may call Post itself, which would deadlock if the mutex
    // were still held.
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
  }
  for (auto& work : batch) {
    try {
      work();
    } catch (const std::exception& e) {
      if (!failed) throw;
      failed(e);
    }
  }
}

bool MainThreadQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return pending_.empty();
}

}  // namespace platform

#include "platform/engine/timer_thread.h"

#include <algorithm>

namespace platform {

TimerThread::TimerThread() : thread_([this] { Run(); }) {}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void TimerThread::After(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
  }
  changed_.notify_all();
}

void TimerThread::CancelAll() {
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();
  }
  changed_.notify_all();
}

void TimerThread::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !running_); });
}

void TimerThread::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
    if (auto due = next->due; due > std::chrono::steady_clock::now()) {
      // A copy: while this waits, After may grow jobs_ and move the job elsewhere.
      changed_.wait_until(lock, due);
      continue;
    }
    auto work = std::move(next->work);
    jobs_.erase(next);
    running_ = true;
    lock.unlock();
    work();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace platform

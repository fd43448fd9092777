/*
 * Keeps jobs in an unsorted list that one worker thread searches for the earliest due time. A
 * single mutex guards the list and both flags, and a single condition variable wakes the worker as
 * well as callers of WaitUntilIdle, hence notify_all throughout.
 */
#include "platform/engine/timer_thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

struct TimerThread::State {
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void()> work;
  };
  void Run();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;
  bool running = false;
  bool stopping = false;
  std::thread thread;
};

TimerThread::TimerThread() : state_(std::make_shared<State>()) {
  // The raw pointer stays valid because the destructor joins the thread before state_ is released.
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->changed.notify_all();
  state_->thread.join();
}

void TimerThread::After(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back({std::chrono::steady_clock::now() + delay, std::move(job)});
  }
  state_->changed.notify_all();
}

void TimerThread::CancelAll() {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.clear();
  }
  state_->changed.notify_all();
}

void TimerThread::WaitUntilIdle() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->stopping || (state_->jobs.empty() && !state_->running); });
}

void TimerThread::State::Run() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (jobs.empty()) {
      changed.wait(lock);
      continue;
    }
    // min_element returns the first of equal elements, which keeps jobs due together in the order
    // they were added.
    auto next = std::min_element(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
    if (auto due = next->due; due > std::chrono::steady_clock::now()) {
      // A copy: while this waits, After may grow jobs and move the job elsewhere.
      changed.wait_until(lock, due);
      continue;
    }
    // The work is moved out before its entry is erased, then runs unlocked so that it may itself
    // call After or CancelAll. Meanwhile running tells WaitUntilIdle that an empty list is not yet
    // idle.
    auto work = std::move(next->work);
    jobs.erase(next);
    running = true;
    lock.unlock();
    work();
    lock.lock();
    running = false;
    changed.notify_all();
  }
}

}  // namespace platform

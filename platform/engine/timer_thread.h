#pragma once
// TimerThread: runs jobs on a thread of its own once their delay of real time has passed, in
// the order they fall due (jobs due together in the order they were added). The house ads wait
// out their loads on it, the desktop notifications their delays. A job that must touch the
// scene posts itself on to the main-thread queue.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class TimerThread {
 public:
  TimerThread();
  // Jobs still waiting are dropped; a running job is finished, then the thread is joined.
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Runs `job` on the timer thread once `delay` has passed. Any thread.
  void After(std::chrono::milliseconds delay, std::function<void()> job);
  // Drops every job that has not run yet.
  void CancelAll();
  // Waits until every job added so far has run or been dropped (for tests).
  void WaitUntilIdle();

 private:
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void()> work;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform

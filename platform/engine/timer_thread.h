#pragma once
// TimerThread: runs jobs on a thread of its own once their delay of real time has passed, in
// the order they fall due (jobs due together in the order they were added). The house ads wait
// out their loads on it, the desktop notifications their delays. A job that must touch the
// scene posts itself on to the main-thread queue.

#include <chrono>
#include <functional>
#include <memory>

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
  // Waits until every job added so far has run or been dropped (for tests). In the browser,
  // where jobs run from the page's event loop between frames, it returns at once.
  void WaitUntilIdle();

  // The thread and its jobs (in the browser: which of the page's timeouts are still wanted).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform

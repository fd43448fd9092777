// TimerThread in the browser: there are no threads, so each job waits out its delay as a timeout
// of the page's event loop and runs there, between frames, on the one thread the game has.
#include <emscripten/eventloop.h>

#include <memory>

#include "platform/engine/timer_thread.h"

namespace platform {

struct TimerThread::State {
  // CancelAll moves it on, so timeouts set before then find their job dropped when they fire.
  std::uint64_t generation = 0;
};

namespace {

struct Pending {
  std::weak_ptr<TimerThread::State> owner;  // gone once the timer is destroyed
  std::uint64_t generation;
  std::function<void()> work;
};

}  // namespace

TimerThread::TimerThread() : state_(std::make_shared<State>()) {}

TimerThread::~TimerThread() = default;

void TimerThread::After(std::chrono::milliseconds delay, std::function<void()> job) {
  auto* pending = new Pending{state_, state_->generation, std::move(job)};
  emscripten_set_timeout(
      [](void* data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        auto owner = p->owner.lock();
        if (owner && owner->generation == p->generation) p->work();
      },
      static_cast<double>(delay.count()), pending);
}

void TimerThread::CancelAll() { ++state_->generation; }

void TimerThread::WaitUntilIdle() {}

}  // namespace platform

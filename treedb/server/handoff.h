#pragma once
// Work handed to another thread's event loop.
//
// Posting to an idle event loop wakes its thread (a write to its wake-up descriptor and an
// epoll_ctl to re-arm it). A commit answers many connections and a change reaches many
// streams, most of them on the same few connection threads; so a thread that runs its loop
// through RunInTurns gathers what it hands to each other loop during one turn (the handlers
// that were ready together) and posts it there once, when the turn ends. Outside a turn,
// HandOff posts at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace treedb {

// One piece of handed-off work: a callable that is run once, or dropped unrun when its loop
// ends. One that holds no more than a few pointers (a session and a flag, a stream and its
// event) is kept in place, so that handing it over allocates nothing; a larger one is kept on
// the heap.
class Task {
 public:
  Task() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& work) {  // NOLINT: made from any callable, as std::function is
    using Work = std::decay_t<F>;
    if constexpr (sizeof(Work) <= kInPlaceBytes && alignof(Work) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Work>) {
      new (storage_) Work(std::forward<F>(work));
      kind_ = &InPlace<Work>::kKind;
    } else {
      new (storage_) Work*(new Work(std::forward<F>(work)));
      kind_ = &OnHeap<Work>::kKind;
    }
  }
  Task(Task&& other) noexcept : kind_(std::exchange(other.kind_, nullptr)) {
    if (kind_ != nullptr) kind_->move(other.storage_, storage_);
  }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      kind_ = std::exchange(other.kind_, nullptr);
      if (kind_ != nullptr) kind_->move(other.storage_, storage_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  explicit operator bool() const { return kind_ != nullptr; }
  void operator()() { kind_->run(storage_); }

 private:
  static constexpr std::size_t kInPlaceBytes = 48;

  struct Kind {
    void (*run)(void* storage);
    void (*move)(void* from, void* to);  // leaves `from` empty
    void (*destroy)(void* storage);
  };
  template <typename Work>
  struct InPlace {
    static Work& Of(void* storage) { return *std::launder(static_cast<Work*>(storage)); }
    static constexpr Kind kKind = {[](void* storage) { Of(storage)(); },
                                   [](void* from, void* to) {
                                     new (to) Work(std::move(Of(from)));
                                     Of(from).~Work();
                                   },
                                   [](void* storage) { Of(storage).~Work(); }};
  };
  template <typename Work>
  struct OnHeap {
    static Work*& Of(void* storage) { return *std::launder(static_cast<Work**>(storage)); }
    static constexpr Kind kKind = {[](void* storage) { (*Of(storage))(); },
                                   [](void* from, void* to) { new (to) Work*(Of(from)); },
                                   [](void* storage) { delete Of(storage); }};
  };

  void Reset() {
    if (kind_ != nullptr) std::exchange(kind_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[kInPlaceBytes];
  const Kind* kind_ = nullptr;
};

// Runs `work` on `to`, after what this thread's turn hands there before it; any thread.
void HandOff(const boost::asio::any_io_executor& to, Task work);

// Posts what this thread's turn has handed off so far now, without waiting for the turn to end:
// after a commit, so its answers go out while this thread goes on with the next one.
void HandOffNow();

// Runs `io` until it stops or runs out of work, in turns; what a turn hands off leaves when the
// turn ends, or as soon as `gatherAtMost` pieces are waiting.
void RunInTurns(boost::asio::io_context& io, std::size_t gatherAtMost = SIZE_MAX);

}  // namespace treedb

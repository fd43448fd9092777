/*
 * Keeps a running total of the bytes that queued texts occupy and drops streams when it passes the
 * limit. Hold and Release adjust atomic counters on the caller's thread. A Hold that goes over the
 * limit posts one Sweep to the io_context, which picks the streams to drop, waits and measures
 * again. Drops of both kinds end in NoteDrops, which gathers them under the mutex until a timer
 * writes one log line.
 */
#include "treedb/server/stream_memory.h"

#include "treedb/server/log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <vector>

namespace treedb {

namespace asio = boost::asio;

StreamMemory::StreamMemory(asio::io_context& io, std::size_t totalLimit, std::chrono::milliseconds logInterval)
    : io_(io), totalLimit_(totalLimit), logInterval_(logInterval) {}

void StreamMemory::Hold(const SharedText& text) {
  // Only the step from zero holders to one adds the bytes, matching the step back to zero in
  // Release.
  if (text.holders.fetch_add(1) != 0) return;
  if (bytes_ += text.text.size(); bytes_.load() <= totalLimit_) return;
  if (!sweepPosted_.exchange(true)) asio::post(io_, [this] { Sweep(); });
}

void StreamMemory::Release(const SharedText& text) {
  if (text.holders.fetch_sub(1) == 1) bytes_ -= text.text.size();
}

void StreamMemory::Register(MemoryHolder* holder, std::weak_ptr<MemoryHolder> handle) {
  std::lock_guard lock(mutex_);
  // The raw pointer serves only as a key; the weak handle lets a stream end while registered.
  holders_.emplace(holder, std::move(handle));
}

void StreamMemory::Unregister(MemoryHolder* holder) {
  std::lock_guard lock(mutex_);
  holders_.erase(holder);
}

void StreamMemory::CountBacklogDrop() { NoteDrops(1, 0); }

void StreamMemory::Sweep() {
  struct Behind {
    std::chrono::steady_clock::time_point since;
    std::size_t queued;
    std::shared_ptr<MemoryHolder> stream;
  };
  // Outlives the lock below, so Drop, and the destructor of a stream last held here, run with the
  // mutex free.
  std::vector<Behind> streams;
  {
    std::lock_guard lock(mutex_);
    streams.reserve(holders_.size());
    for (const auto& [raw, handle] : holders_) {
      if (auto live = handle.lock()) streams.push_back({live->OldestQueuedAt(), live->QueuedBytes(), std::move(live)});
    }
  }
  // Down to three quarters of the limit, so that one more event does not start another sweep.
  const std::size_t now = bytes_.load();
  const std::size_t target = totalLimit_ / 4 * 3;
  std::size_t freed = 0, count = 0;
  if (now > totalLimit_) {
    std::sort(streams.begin(), streams.end(), [](const Behind& a, const Behind& b) {
      return a.since != b.since ? a.since < b.since : a.queued > b.queued;
    });
    for (auto& behind : streams) {
      // With a limit of 100 and 120 held, dropping goes on until 45 is freed. The min keeps the
      // unsigned subtraction from wrapping. Shared texts count in full for each stream, so freed
      // can overstate the gain.
      if (now - std::min(now, freed) <= target || behind.queued == 0) break;
      behind.stream->Drop();
      freed += behind.queued;
      ++count;
    }
  }
  // Drops take effect on the streams' threads; the next sweep waits for them a little.
  auto pause = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(count > 0 ? 50 : 0));
  pause->async_wait([this, pause](boost::system::error_code) {
    // While the flag was set, Hold posted nothing, so the total is checked again here; the
    // exchange yields to a Hold that has just posted its own sweep.
    sweepPosted_ = false;
    if (bytes_.load() > totalLimit_ && !sweepPosted_.exchange(true)) Sweep();
  });
  if (count > 0) NoteDrops(0, count);
}

void StreamMemory::NoteDrops(std::size_t backlog, std::size_t memory) {
  dropped_ += backlog + memory;
  std::lock_guard lock(mutex_);
  unloggedBacklog_ += backlog;
  unloggedMemory_ += memory;
  if (logTimerSet_) return;
  const auto now = std::chrono::steady_clock::now();
  // With a 10 s interval and the last line at 100 s, a drop at 103 s is logged at 110 s, one at
  // 115 s without delay.
  const auto due = std::max(now, lastLog_ + logInterval_);
  logTimerSet_ = true;
  // The timer is the main thread's; set it there.
  asio::post(io_, [this, due] {
    auto timer = std::make_shared<asio::steady_timer>(io_, due);
    timer->async_wait([this, timer](boost::system::error_code error) {
      if (!error) WriteLog();
    });
  });
}

void StreamMemory::WriteLog() {
  std::size_t backlog, memory;
  {
    std::lock_guard lock(mutex_);
    backlog = std::exchange(unloggedBacklog_, 0);
    memory = std::exchange(unloggedMemory_, 0);
    lastLog_ = std::chrono::steady_clock::now();
    // Cleared under the same lock that takes the counts, so a later drop sets a new timer.
    logTimerSet_ = false;
  }
  Log(LogLevel::Warning, "stream_dropped",
      {{"reason", "slow_subscribers"},
       {"for_backlog", backlog},
       {"for_total_memory", memory},
       {"queued_bytes", bytes_.load()},
       {"total_limit_bytes", totalLimit_}});
}

}  // namespace treedb

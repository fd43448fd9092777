#pragma once
// What the event streams hold in memory, and dropping the slowest streams when it is too much.
//
// Each stream counts the texts in its own queue in full against the per-stream limit. All
// queues together are counted in the bytes of the shared texts they hold, each text once
// however many queues hold it (an event for 20,000 subscribers is one text). Past the total
// limit the streams furthest behind (the oldest unsent event) are dropped first, until the rest
// fit. Drops
// are logged at most once per interval, with how many there were since the last line.

#include "treedb/core/shared_text.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace treedb {

// A stream as the memory account sees it.
class MemoryHolder {
 public:
  virtual ~MemoryHolder() = default;
  // Bytes queued and not yet sent; any thread.
  virtual std::size_t QueuedBytes() const = 0;
  // When the oldest text not yet sent was queued (the slowest streams are the furthest
  // behind); the time point's maximum when nothing waits. Any thread.
  virtual std::chrono::steady_clock::time_point OldestQueuedAt() const = 0;
  // Drops the stream (on its own thread, soon); any thread.
  virtual void Drop() = 0;
};

class StreamMemory {
 public:
  // `io` is the thread that sweeps and logs (the main thread).
  StreamMemory(boost::asio::io_context& io, std::size_t totalLimit,
               std::chrono::milliseconds logInterval = std::chrono::seconds(10));

  // A queue takes or lets go of a text; any thread.
  void Hold(const SharedText& text);
  void Release(const SharedText& text);

  // Streams that may be dropped to bring the total down; any thread.
  void Register(MemoryHolder* holder, std::weak_ptr<MemoryHolder> handle);
  void Unregister(MemoryHolder* holder);

  // Counts a stream dropped for its own backlog, for the log; any thread.
  void CountBacklogDrop();

  // Bytes of the distinct texts the queues hold now, and the streams dropped so far.
  std::size_t Bytes() const { return bytes_.load(); }
  std::uint64_t Dropped() const { return dropped_.load(); }

 private:
  void Sweep();
  void NoteDrops(std::size_t backlog, std::size_t memory);
  void WriteLog();

  boost::asio::io_context& io_;
  const std::size_t totalLimit_;
  const std::chrono::milliseconds logInterval_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> sweepPosted_{false};

  std::mutex mutex_;  // guards what follows
  std::unordered_map<MemoryHolder*, std::weak_ptr<MemoryHolder>> holders_;
  std::size_t unloggedBacklog_ = 0;
  std::size_t unloggedMemory_ = 0;
  std::chrono::steady_clock::time_point lastLog_{};
  bool logTimerSet_ = false;
};

}  // namespace treedb

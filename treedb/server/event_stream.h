#pragma once
// One subscriber's connection after its GET with Accept: text/event-stream: the response head,
// then events as they come, with keep-alive events when idle.
//
// Lives on the connection thread of its socket: Send may be called from the main thread and
// hands the event over to that thread; everything else runs there. A subscriber that stops
// reading lets unsent events pile up; past the backlog limit, or when all streams together hold
// too much and it is among the slowest (stream_memory.h), the stream is dropped (its connection
// closed) rather than letting it hold the server's memory.

#include "treedb/server/connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace treedb {

class EventStream : public EventSink, public MemoryHolder, public std::enable_shared_from_this<EventStream> {
 public:
  // Takes over the socket of the subscriber's connection and its place in its address's count.
  EventStream(ServerContext& context, boost::asio::ip::tcp::socket socket, StreamId id, AddressSlot slot);
  ~EventStream() override;

  // Sends the response head (with `headers` added) and the first event, then keeps the stream
  // open. Call once, from any thread.
  void Start(std::vector<SharedTextPtr> firstEvent,
             const std::vector<std::pair<std::string, std::string>>& headers = {});

  // Queues an event; callable from any thread.
  void Send(SharedTextPtr event) override;

  // MemoryHolder
  std::size_t QueuedBytes() const override { return queuedBytes_.load(); }
  std::chrono::steady_clock::time_point OldestQueuedAt() const override;
  void Drop() override;

 private:
  void Queue(SharedTextPtr event);
  void Push(SharedTextPtr text);
  void Pop();
  void WriteNext();
  void WaitForClose();
  void ScheduleKeepAlive();
  void Close();

  ServerContext& context_;
  boost::asio::ip::tcp::socket socket_;
  StreamId id_;
  AddressSlot slot_;
  std::deque<std::pair<SharedTextPtr, std::chrono::steady_clock::time_point>> queue_;  // with when queued
  std::atomic<std::chrono::steady_clock::rep> oldestQueuedAt_;  // of the queue's front, or the maximum
  std::atomic<std::size_t> queuedBytes_{0};
  std::size_t allowance_ = 0;     // the backlog limit, plus the first event however large
  std::size_t writingCount_ = 0;  // texts at the queue's front being written now
  std::size_t writingBytes_ = 0;  // and their bytes
  bool writeScheduled_ = false;   // a write of the queue is posted and has not run yet
  bool closed_ = false;
  boost::asio::steady_timer keepAlive_;
  std::array<char, 256> discard_{};
};

}  // namespace treedb

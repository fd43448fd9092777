#pragma once
// One subscriber's connection after its GET with Accept: text/event-stream: the response head,
// then events as they come, with keep-alive events when idle.
//
// A subscriber that stops reading lets unsent events pile up; past the backlog limit the
// stream is dropped (its connection closed) rather than letting it hold the server's memory.

#include "treedb/server/connection.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace treedb {

class EventStream : public EventSink, public Connection, public std::enable_shared_from_this<EventStream> {
public:
  EventStream(ServerContext& context, boost::beast::tcp_stream stream, StreamId id);
  ~EventStream() override;

  // Sends the response head and the first event, then keeps the stream open.
  void Start(std::string firstEvent);

  void Send(std::shared_ptr<const std::string> event) override;
  void Close() override;

private:
  void WriteNext();
  void WaitForClose();
  void ScheduleKeepAlive();

  ServerContext& context_;
  boost::beast::tcp_stream stream_;
  StreamId id_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  std::size_t writingCount_ = 0;  // events of the queue's front being written now
  bool closed_ = false;
  boost::asio::steady_timer keepAlive_;
  std::array<char, 256> discard_{};
};

}  // namespace treedb

#include "treedb/server/event_stream.h"

#include "treedb/server/handoff.h"
#include "treedb/server/log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <vector>

namespace treedb {

namespace asio = boost::asio;

EventStream::EventStream(ServerContext& context, asio::ip::tcp::socket socket, StreamId id)
    : context_(context), socket_(std::move(socket)), id_(id), keepAlive_(socket_.get_executor()) {
  ++context_.streamCount;
}

EventStream::~EventStream() {
  --context_.streamCount;
  context_.metrics.AddQueuedStreamBytes(-static_cast<std::int64_t>(queuedBytes_));  // what was never sent
  // The subscription belongs to the database, which lives on the main thread.
  asio::post(context_.io, [&service = context_.service, id = id_] { service.CloseStream(id); });
}

void EventStream::Start(std::string firstEvent, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string headText =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n";
  for (const auto& [name, value] : headers) headText += name + ": " + value + "\r\n";
  auto head = std::make_shared<const std::string>(headText + "\r\n");
  auto first = std::make_shared<const std::string>(std::move(firstEvent));
  asio::post(socket_.get_executor(), [self = shared_from_this(), head, first] {
    self->Queue(head);
    self->Queue(first);
    self->WaitForClose();
    self->ScheduleKeepAlive();
  });
}

void EventStream::Send(std::shared_ptr<const std::string> event) {
  HandOff(socket_.get_executor(),
          [self = shared_from_this(), event = std::move(event)]() mutable { self->Queue(std::move(event)); });
}

void EventStream::Queue(std::shared_ptr<const std::string> event) {
  if (closed_) return;
  queuedBytes_ += event->size();
  context_.metrics.AddQueuedStreamBytes(static_cast<std::int64_t>(event->size()));
  if (queuedBytes_ > context_.limits.streamBacklogBytes) {
    context_.metrics.CountDroppedStream();
    Log(LogLevel::Warning, "stream_dropped", {{"reason", "backlog"}, {"queued_bytes", queuedBytes_}});
    Close();
    return;
  }
  queue_.push_back(std::move(event));
  if (writingCount_ != 0 || writeScheduled_) return;
  // Not written at once: the events handed over with this one join it in the same send.
  writeScheduled_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->writeScheduled_ = false;
    self->WriteNext();
  });
}

void EventStream::WriteNext() {
  if (closed_ || queue_.empty()) return;
  // Everything queued goes out in one write; events keep their order.
  writingCount_ = queue_.size();
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(writingCount_);
  for (const auto& event : queue_) buffers.emplace_back(event->data(), event->size());
  asio::async_write(socket_, buffers, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    for (std::size_t i = 0; i < self->writingCount_; ++i) {
      self->queuedBytes_ -= self->queue_.front()->size();
      self->context_.metrics.AddQueuedStreamBytes(-static_cast<std::int64_t>(self->queue_.front()->size()));
      self->queue_.pop_front();
    }
    self->writingCount_ = 0;
    if (error) {
      self->Close();
      return;
    }
    self->WriteNext();
  });
}

void EventStream::WaitForClose() {
  // A subscriber sends nothing after its request; a read that ends means it has gone.
  socket_.async_read_some(asio::buffer(discard_),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                            if (error) {
                              self->Close();
                              return;
                            }
                            self->WaitForClose();
                          });
}

void EventStream::ScheduleKeepAlive() {
  keepAlive_.expires_after(context_.limits.keepAliveInterval);
  keepAlive_.async_wait([self = shared_from_this()](boost::system::error_code error) {
    if (error || self->closed_) return;
    static const auto keepAlive = std::make_shared<const std::string>(FormatEvent("keep-alive", "null"));
    self->Queue(keepAlive);
    self->ScheduleKeepAlive();
  });
}

void EventStream::Close() {
  if (closed_) return;
  closed_ = true;
  keepAlive_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // Pending handlers hold the last references; when they have run, the destructor ends the
  // subscription.
}

}  // namespace treedb

#include "treedb/server/event_stream.h"

#include "treedb/server/handoff.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <vector>

namespace treedb {

namespace asio = boost::asio;

EventStream::EventStream(ServerContext& context, asio::ip::tcp::socket socket, StreamId id, AddressSlot slot)
    : context_(context),
      socket_(std::move(socket)),
      id_(id),
      slot_(std::move(slot)),
      oldestQueuedAt_(std::chrono::steady_clock::duration::max().count()),
      keepAlive_(socket_.get_executor()) {
  ++context_.streamCount;
}

EventStream::~EventStream() {
  context_.streamMemory.Unregister(this);
  for (const auto& [text, at] : queue_) context_.streamMemory.Release(*text);
  --context_.streamCount;
  context_.metrics.AddQueuedStreamBytes(-static_cast<std::int64_t>(queuedBytes_.load()));  // what was never sent
  // The subscription belongs to the database, which lives on the main thread.
  asio::post(context_.io, [&service = context_.service, id = id_] { service.CloseStream(id); });
}

void EventStream::Start(std::vector<SharedTextPtr> firstEvent,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string headText =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-cache\r\n"
      "Connection: close\r\n";
  for (const auto& [name, value] : headers) headText += name + ": " + value + "\r\n";
  firstEvent.insert(firstEvent.begin(), std::make_shared<const SharedText>(headText + "\r\n"));
  context_.streamMemory.Register(this, shared_from_this());
  asio::post(socket_.get_executor(), [self = shared_from_this(), first = std::move(firstEvent)]() mutable {
    // The first value may be larger than the backlog limit; what follows it may not pile up.
    self->allowance_ = self->context_.limits.streamBacklogBytes;
    for (auto& piece : first) {
      self->allowance_ += piece->text.size();
      self->Queue(std::move(piece));
    }
    self->WaitForClose();
    self->ScheduleKeepAlive();
  });
}

void EventStream::Send(SharedTextPtr event) {
  HandOff(socket_.get_executor(),
          [self = shared_from_this(), event = std::move(event)]() mutable { self->Queue(std::move(event)); });
}

void EventStream::Drop() {
  context_.metrics.CountDroppedStream();
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

std::chrono::steady_clock::time_point EventStream::OldestQueuedAt() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(oldestQueuedAt_.load()));
}

void EventStream::Push(SharedTextPtr text) {
  context_.streamMemory.Hold(*text);
  queuedBytes_ += text->text.size();
  context_.metrics.AddQueuedStreamBytes(static_cast<std::int64_t>(text->text.size()));
  const auto now = std::chrono::steady_clock::now();
  if (queue_.empty()) oldestQueuedAt_ = now.time_since_epoch().count();
  queue_.emplace_back(std::move(text), now);
}

void EventStream::Pop() {
  const SharedText& text = *queue_.front().first;
  queuedBytes_ -= text.text.size();
  context_.metrics.AddQueuedStreamBytes(-static_cast<std::int64_t>(text.text.size()));
  context_.streamMemory.Release(text);
  queue_.pop_front();
  oldestQueuedAt_ = queue_.empty() ? std::chrono::steady_clock::duration::max().count()
                                   : queue_.front().second.time_since_epoch().count();
}

void EventStream::Queue(SharedTextPtr event) {
  if (closed_) return;
  // A backlog is what waits behind the write under way; one event alone, however large, is none.
  const std::size_t waiting = queuedBytes_.load() - writingBytes_;
  if (waiting > 0 && waiting + event->text.size() > allowance_) {
    context_.streamMemory.CountBacklogDrop();
    context_.metrics.CountDroppedStream();
    Close();
    return;
  }
  Push(std::move(event));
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
  writingBytes_ = queuedBytes_.load();
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(writingCount_);
  for (const auto& [event, at] : queue_) buffers.emplace_back(event->text.data(), event->text.size());
  asio::async_write(socket_, buffers, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    for (std::size_t i = 0; i < self->writingCount_; ++i) self->Pop();
    self->writingCount_ = 0;
    self->writingBytes_ = 0;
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
    static const auto keepAlive = std::make_shared<const SharedText>(FormatEvent("keep-alive", "null"));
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
  // What no write is using goes now, not when the last handler lets go of the stream.
  if (writingCount_ == 0) {
    while (!queue_.empty()) Pop();
  }
  // Pending handlers hold the last references; when they have run, the destructor ends the
  // subscription.
}

}  // namespace treedb

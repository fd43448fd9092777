#include "treedb/server/http_session.h"

#include "treedb/server/event_stream.h"
#include "treedb/server/handoff.h"
#include "treedb/server/log.h"
#include "treedb/server/metrics.h"
#include "treedb/server/owner_hash.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <cstring>

namespace treedb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// "HTTP/1.1 200 OK\r\nServer: treedb\r\n": the first lines of every answer, made once per status.
std::string_view StatusLine(unsigned status) {
  const auto make = [](unsigned code) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(code));
    return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason.data(), reason.size()) +
           "\r\nServer: treedb\r\n";
  };
  static const std::vector<std::string> lines = [&make] {
    std::vector<std::string> made;
    for (unsigned code = 0; code < 600; ++code) made.push_back(make(code));
    return made;
  }();
  if (status < lines.size()) return lines[status];
  thread_local std::string other;
  other = make(status);
  return other;
}

}  // namespace

HttpSession::HttpSession(ServerContext& context, asio::io_context& connectionIo, asio::ip::tcp::socket socket,
                         std::string address, AddressSlot slot, bool metricsOnly)
    : context_(context),
      io_(connectionIo),
      socket_(std::move(socket)),
      address_(std::move(address)),
      slot_(std::move(slot)),
      metricsOnly_(metricsOnly) {
  // Answers are first written without waiting (Answer); the reads stay asynchronous.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  ++context_.sessionCount;
}

HttpSession::~HttpSession() {
  if (inFlight_) --context_.answersInFlight;
  --context_.sessionCount;
}

void HttpSession::Start() {
  asio::post(io_, [self = shared_from_this()] {
    asio::use_service<DeadlineSweep>(self->io_).Watch(std::weak_ptr<HttpSession>(self));
    self->ReadRequest();
  });
}

void HttpSession::Expire() { Close(); }

void HttpSession::ReadRequest() {
  if (closed_ || context_.stopping) {
    Close();
    return;
  }
  // A large body read into the reused head is not kept for the rest of the connection.
  if (head_.body.capacity() > context_.limits.bodyBytes) std::string().swap(head_.body);
  parser_.reset();
  headerDone_ = false;
  method_.clear();
  ExpireAfter(firstRequest_ ? context_.limits.firstRequestTimeout : context_.limits.idleTimeout);
  firstRequest_ = false;
  Parse();
}

void HttpSession::Parse() {
  // Only the header is parsed until it has been checked; then the body, as far as it has come.
  while (buffer_.size() > 0) {
    if (!parser_) {
      // A plain request that has come whole is read without the library's parser.
      const auto input = std::string_view(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      std::optional<std::uint64_t> contentLength;
      if (const std::size_t used = ReadPlainRequest(input, context_.limits.headerBytes,
                                                    context_.limits.operatorBodyBytes, head_, contentLength)) {
        buffer_.consume(used);
        headerDone_ = true;
        if (OnHeader(contentLength)) OnRequest();
        return;
      }
      parser_.emplace(head_);
      parser_->header_limit(static_cast<std::uint32_t>(context_.limits.headerBytes));
      parser_->body_limit(context_.limits.operatorBodyBytes);
    }
    boost::system::error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error == http::error::need_more) break;
    if (error) {
      headerDone_ ? OnBodyError(error) : OnHeaderError(error);
      return;
    }
    if (!headerDone_ && parser_->is_header_done()) {
      headerDone_ = true;
      const auto contentLength = parser_->content_length();
      if (!OnHeader(contentLength ? std::optional<std::uint64_t>(*contentLength) : std::nullopt)) return;
    }
    if (parser_->is_done()) {
      OnRequest();
      return;
    }
    if (used == 0) break;
  }
  const std::size_t size = beast::read_size(buffer_, 65536);
  socket_.async_read_some(
      buffer_.prepare(size),
      WithMemory(readMemory_, [self = shared_from_this()](boost::system::error_code error, std::size_t bytes) {
        self->OnRead(error, bytes);
      }));
}

void HttpSession::OnRead(boost::system::error_code error, std::size_t bytes) {
  if (closed_) return;
  buffer_.commit(bytes);
  if (error == asio::error::eof) {
    // The client stopped sending: between requests the connection ends, within one the
    // request is broken.
    error = http::error::end_of_stream;
    if (parser_ && parser_->got_some()) {
      error = {};
      parser_->put_eof(error);
      if (!error) error = http::error::partial_message;
    }
  }
  if (error) {
    headerDone_ ? OnBodyError(error) : OnHeaderError(error);
    return;
  }
  Parse();
}

void HttpSession::OnHeaderError(boost::system::error_code error) {
  if (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::operation_aborted ||
      error == asio::error::connection_reset) {
    Close();
    return;
  }
  if (error == http::error::header_limit) {
    Answer(ErrorReply(431, "request header too large", true), false);
    return;
  }
  Answer(ErrorReply(400, "malformed HTTP request: " + error.message(), true), false);
}

bool HttpSession::OnHeader(std::optional<std::uint64_t> contentLength) {
  corsHeaders_ = context_.cors.AnswerHeaders(head_.origin);
  if (!context_.AllowRequest(address_)) {
    Answer(ErrorReply(429, "too many requests", true), false);
    return false;
  }
  // Only chunked framing is read here; a body in any other coding would be taken for the next
  // request.
  const std::string_view coding = head_.transferEncoding;
  if (!coding.empty() && !beast::iequals(head_.transferEncoding, "chunked")) {
    Answer(ErrorReply(501, "Transfer-Encoding " + std::string(coding.substr(0, 40)) + " is not supported", true),
           false);
    return false;
  }
  method_ = head_.methodText;
  const bool isOperator = context_.service.IsOperator(head_.authorization);
  const std::size_t limit = isOperator ? context_.limits.operatorBodyBytes : context_.limits.bodyBytes;
  if (contentLength && *contentLength > limit) {
    Answer(ErrorReply(413, "request body larger than " + std::to_string(limit) + " bytes", true), false);
    return false;
  }
  if (parser_) {
    parser_->body_limit(limit);
    parser_->eager(true);
  }
  ExpireAfter(context_.limits.requestTimeout);
  return true;
}

void HttpSession::OnBodyError(boost::system::error_code error) {
  if (error == http::error::body_limit) {
    Answer(ErrorReply(413, "request body too large", true), false);
    return;
  }
  // A half-sent request, a timeout or a broken body: nothing was stored.
  if (error == http::error::partial_message || error == asio::error::eof || error == asio::error::connection_reset ||
      error == asio::error::operation_aborted) {
    Close();
  } else {
    Answer(ErrorReply(400, "malformed HTTP request: " + error.message(), true), false);
  }
}

void HttpSession::OnRequest() {
  const bool keepAlive = head_.KeepAlive();
  if (auto preflight = context_.cors.Preflight(head_.methodText, head_.origin, head_.accessControlRequestMethod,
                                               head_.accessControlRequestHeaders)) {
    Answer(std::move(*preflight), keepAlive);
    return;
  }
  arrived_ = std::chrono::steady_clock::now();
  if (const Endpoint endpoint = EndpointOf(method_, head_.target); endpoint != Endpoint::None || metricsOnly_) {
    ServeEndpoint(endpoint, head_.authorization, keepAlive);
    return;
  }
  if (IsStaticRequest(head_.methodText, head_.target, head_.accept)) {
    if (StaticFiles* files = context_.StaticFilesFor(head_.target)) {
      StaticRequest file{head_.target, head_.acceptEncoding, head_.ifNoneMatch};
      Reply reply = files->Serve(file);
      reply.headOnly = head_.method == http::verb::head;
      Answer(std::move(reply), keepAlive);
      return;
    }
  }
  // The request waits in the session's own slot while the database has it: this connection
  // reads nothing more until it is answered.
  Request& request = request_;
  // HEAD is answered as GET, without the body.
  headOnly_ = head_.method == http::verb::head;
  keepAlive_ = keepAlive;
  request.method = headOnly_ ? std::string("GET") : head_.methodText;
  request.body = std::move(head_.body);
  request.authorization = head_.authorization;
  request.ifMatch = head_.ifMatch;
  request.readBody.reset();
  const bool wantsEvents =
      head_.method == http::verb::get && head_.accept.find("text/event-stream") != std::string::npos;
  // Here rather than on the database thread.
  if (!wantsEvents) ReadWriteBody(request, head_.target, head_.deviceSecret);
  if (!request.readBody) {
    request.target = head_.target;
    request.deviceSecret = head_.deviceSecret;
  }
  ExpireNever();  // the database answers in its own time; a write waits for a commit
  inFlight_ = true;
  ++context_.answersInFlight;
  // The database runs on the main thread; the answer comes back to this connection's thread.
  if (wantsEvents) {
    HandOff(context_.io.get_executor(), [self = shared_from_this()] {
      auto opened = self->context_.service.OpenStream(self->request_);
      HandOff(self->io_.get_executor(),
              [self, opened = std::move(opened)]() mutable { self->FinishStream(std::move(opened)); });
    });
    return;
  }
  HandOff(context_.io.get_executor(), [self = shared_from_this()] {
    self->context_.service.Handle(std::move(self->request_), [self](Reply reply) {
      reply.headOnly = self->headOnly_;
      self->reply_ = std::move(reply);
      HandOff(self->io_.get_executor(), [self] {
        // The answer stays in its slot, so that its text is freed where it was made, when the
        // next one takes the slot; unless it is large.
        self->Answer(self->reply_, self->keepAlive_);
        if (self->reply_.body.capacity() > kKeptAnswerBytes) self->reply_ = Reply();
      });
    });
  });
}

void HttpSession::ServeEndpoint(Endpoint endpoint, const std::string& authorization, bool keepAlive) {
  if (endpoint == Endpoint::None || (metricsOnly_ && endpoint == Endpoint::Backup)) {
    Answer(ErrorReply(404, "this address serves /metrics and /healthz only"), keepAlive);
    return;
  }
  const bool needsOperator = endpoint == Endpoint::Backup || (endpoint == Endpoint::Metrics && !metricsOnly_);
  if (needsOperator && !context_.service.IsOperator(authorization)) {
    Answer(ErrorReply(401, authorization.empty() ? "this needs the operator token" : "the operator token is not valid"),
           keepAlive);
    return;
  }
  inFlight_ = true;
  ++context_.answersInFlight;
  auto self = shared_from_this();
  auto executor = io_.get_executor();
  const auto answer = [self, executor, keepAlive](Reply reply) {
    asio::post(executor,
               [self, keepAlive, reply = std::move(reply)]() mutable { self->Answer(std::move(reply), keepAlive); });
  };
  if (endpoint == Endpoint::Backup) {
    if (context_.backups == nullptr || !context_.backups->Supported()) {
      answer(ErrorReply(501, "this store is not backed up through the server; use the store's own tools"));
      return;
    }
    const bool started =
        context_.backups->Start([self, executor, keepAlive](const std::filesystem::path& file, const std::string&) {
          asio::post(executor, [self, file, keepAlive] {
            if (file.empty()) {
              self->Answer(ErrorReply(500, "the backup failed; the server log says why"), keepAlive);
            } else {
              self->SendFile(file, keepAlive);
            }
          });
        });
    if (!started) answer(ErrorReply(409, "another backup is under way; try again when it has finished"));
    return;
  }
  // Counts and the store belong to the database thread.
  asio::post(context_.io, [self, endpoint, answer] {
    if (endpoint == Endpoint::Metrics) {
      answer(MetricsReply(self->context_));
    } else {
      CheckHealth(self->context_, answer);
    }
  });
}

void HttpSession::FinishStream(std::variant<Reply, OpenedStream> opened) {
  if (auto* refusal = std::get_if<Reply>(&opened)) {
    refusal->close = true;
    Answer(std::move(*refusal), false);
    return;
  }
  Count(200);
  auto& stream = std::get<OpenedStream>(opened);
  inFlight_ = false;
  --context_.answersInFlight;
  closed_ = true;  // the socket now belongs to the event stream
  auto events = std::make_shared<EventStream>(context_, std::move(socket_), stream.id, std::move(slot_));
  events->Start(std::move(stream.firstEvent), corsHeaders_);
  // Events that came before the stream existed wait in the database until it is attached.
  asio::post(context_.io, [&service = context_.service, id = stream.id, events] { service.Attach(id, events); });
}

void HttpSession::Count(unsigned status) {
  context_.metrics.CountRequest(method_, status);
  if ((method_ == "PUT" || method_ == "PATCH" || method_ == "DELETE") && (status == 200 || status == 412))
    context_.metrics.ObserveWrite(std::chrono::steady_clock::now() - arrived_);
  if (status == 429) {
    Log(LogLevel::Warning, "refused", {{"kind", "rate_limited"}, {"status", status}, {"address", address_}});
  } else if (const Refusal refusal = RefusalOfStatus(status); refusal != Refusal::Count) {
    Log(LogLevel::Info, "refused", {{"kind", RefusalName(refusal)}, {"status", status}, {"address", address_}});
  }
}

void HttpSession::Answer(const Reply& reply, bool keepAlive) {
  if (closed_) return;
  Count(reply.status);
  // The answer is written as one text in one send: a small answer costs less so than through
  // a serializer walking the header's fields buffer by buffer.
  const bool close = reply.close || !keepAlive || context_.stopping;
  const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  // The connection's one answer text is reused, unless a large answer left it large.
  std::string* text = &answer_;
  if (text->capacity() > kKeptAnswerBytes) std::string().swap(*text);
  char length[24];
  const auto lengthEnd = std::to_chars(length, length + sizeof length, reply.body.size()).ptr;
  // The answer's pieces, walked twice: once to size the text, once to fill it.
  const auto pieces = [&](auto&& put) {
    const auto field = [&put](std::string_view name, std::string_view value) {
      put(name);
      put(": ");
      put(value);
      put("\r\n");
    };
    put(StatusLine(reply.status));
    if (!reply.contentType.empty()) field("Content-Type", reply.contentType);
    if (!reply.etag.empty()) {
      put("ETag: \"");
      put(reply.etag);
      put("\"\r\n");
    }
    if (!reply.allow.empty()) field("Allow", reply.allow);
    for (const auto& [name, value] : reply.headers) field(name, value);
    for (const auto& [name, value] : corsHeaders_) field(name, value);
    if (close) field("Connection", "close");
    // HEAD tells the length a GET would send, and sends nothing after the header.
    if (!bodiless) field("Content-Length", std::string_view(length, static_cast<std::size_t>(lengthEnd - length)));
    put("\r\n");
    if (!reply.headOnly && !bodiless) put(reply.body);
  };
  std::size_t size = 0;
  pieces([&size](std::string_view piece) { size += piece.size(); });
  text->resize(size);
  char* out = text->data();
  pieces([&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  });
  const bool linger = reply.close;
  // An answer that the socket's buffer takes at once, as most do, is sent here: no timer to arm
  // and cancel, no wait for the socket. What it does not take goes out asynchronously, under
  // the timeout that cuts off a client that stopped reading.
  boost::system::error_code error;
  std::size_t sent = socket_.write_some(asio::buffer(*text), error);
  if (error == asio::error::would_block || error == asio::error::try_again || error == asio::error::interrupted) {
    error = {};
    sent = 0;
  }
  if (error || sent == text->size()) {
    Written(error, close, linger);
    return;
  }
  ExpireAfter(context_.limits.requestTimeout);
  asio::async_write(socket_, asio::buffer(*text) + sent,
                    [self = shared_from_this(), close, linger](boost::system::error_code writeError, std::size_t) {
                      self->Written(writeError, close, linger);
                    });
}

void HttpSession::SendFile(const std::filesystem::path& file, bool keepAlive) {
  beast::error_code error;
  http::file_body::value_type body;
  if (!closed_) body.open(file.c_str(), beast::file_mode::scan, error);
  // The open descriptor keeps the file until the answer is sent; nothing is left behind, also
  // when the client has gone meanwhile.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (closed_) return;
  if (error) {
    Answer(ErrorReply(500, "the backup could not be read back: " + error.message()), keepAlive);
    return;
  }
  Count(200);
  auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
  response->set(http::field::server, "treedb");
  response->set(http::field::content_type, "application/vnd.sqlite3");
  response->set(http::field::content_disposition, "attachment; filename=\"treedb-backup.sqlite\"");
  response->set(http::field::cache_control, "no-store");
  response->body() = std::move(body);
  const bool close = !keepAlive || context_.stopping;
  response->keep_alive(!close);
  response->prepare_payload();
  // A large copy takes as long as the network needs; only a stalled reader is cut off.
  ExpireAfter(std::chrono::minutes(10));
  http::async_write(socket_, *response,
                    [self = shared_from_this(), response, close](boost::system::error_code writeError, std::size_t) {
                      self->Written(writeError, close, false);
                    });
}

void HttpSession::Written(boost::system::error_code error, bool close, bool linger) {
  if (inFlight_) {
    inFlight_ = false;
    --context_.answersInFlight;
  }
  if (!error && linger) {
    Drain();
    return;
  }
  if (error || close) {
    Close();
    return;
  }
  ReadRequest();
}
void HttpSession::Drain() {
  // A refused request's client may still be sending its body. Closing now would answer those
  // bytes with a reset, which can wipe the refusal before the client reads it; so the sending
  // side is closed first and what still comes is read and dropped, within a bound.
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  ExpireAfter(kDrainTime);
  DrainMore(0);
}

void HttpSession::DrainMore(std::size_t drained) {
  if (drained > kDrainBytes) {
    Close();
    return;
  }
  socket_.async_read_some(asio::buffer(discard_),
                          [self = shared_from_this(), drained](boost::system::error_code error, std::size_t n) {
                            if (error) {
                              self->Close();
                              return;
                            }
                            self->DrainMore(drained + n);
                          });
}

void HttpSession::Close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  ExpireNever();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace treedb

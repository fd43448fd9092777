#include "treedb/server/http_session.h"

#include "treedb/server/event_stream.h"
#include "treedb/server/handoff.h"
#include "treedb/server/log.h"
#include "treedb/server/metrics.h"
#include "treedb/server/owner_hash.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace treedb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

HttpSession::HttpSession(ServerContext& context, asio::ip::tcp::socket socket, std::string address, AddressSlot slot,
                         bool metricsOnly)
    : context_(context),
      stream_(std::move(socket)),
      address_(std::move(address)),
      slot_(std::move(slot)),
      metricsOnly_(metricsOnly) {
  // Answers are first written without waiting (Answer); the reads stay asynchronous.
  boost::system::error_code ignored;
  stream_.socket().non_blocking(true, ignored);
  ++context_.sessionCount;
}

HttpSession::~HttpSession() {
  if (inFlight_) --context_.answersInFlight;
  --context_.sessionCount;
}

void HttpSession::Start() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
}

void HttpSession::ReadHeader() {
  if (closed_ || context_.stopping) {
    Close();
    return;
  }
  parser_.emplace();
  method_.clear();
  parser_->header_limit(static_cast<std::uint32_t>(context_.limits.headerBytes));
  parser_->body_limit(context_.limits.operatorBodyBytes);
  stream_.expires_after(firstRequest_ ? context_.limits.firstRequestTimeout : context_.limits.idleTimeout);
  firstRequest_ = false;
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->OnHeader(error); });
}

void HttpSession::OnHeader(boost::system::error_code error) {
  if (error == http::error::end_of_stream || error == asio::error::eof || error == beast::error::timeout ||
      error == asio::error::operation_aborted || error == asio::error::connection_reset) {
    Close();
    return;
  }
  if (error == http::error::header_limit) {
    Answer(ErrorReply(431, "request header too large", true), false);
    return;
  }
  if (error) {
    Answer(ErrorReply(400, "malformed HTTP request: " + error.message(), true), false);
    return;
  }
  corsHeaders_ = context_.cors.AnswerHeaders(View(parser_->get()[http::field::origin]));
  if (!context_.AllowRequest(address_)) {
    Answer(ErrorReply(429, "too many requests", true), false);
    return;
  }
  const auto& header = parser_->get();
  // Only chunked framing is read here; a body in any other coding would be taken for the next
  // request.
  const auto coding = header[http::field::transfer_encoding];
  if (!coding.empty() && !beast::iequals(coding, "chunked")) {
    Answer(ErrorReply(501, "Transfer-Encoding " + std::string(coding.substr(0, 40)) + " is not supported", true),
           false);
    return;
  }
  method_ = std::string(header.method_string());
  const bool isOperator = context_.service.IsOperator(std::string(header[http::field::authorization]));
  const std::size_t limit = isOperator ? context_.limits.operatorBodyBytes : context_.limits.bodyBytes;
  if (parser_->content_length() && *parser_->content_length() > limit) {
    Answer(ErrorReply(413, "request body larger than " + std::to_string(limit) + " bytes", true), false);
    return;
  }
  parser_->body_limit(limit);
  stream_.expires_after(context_.limits.requestTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](boost::system::error_code readError, std::size_t) { self->OnRequest(readError); });
}

void HttpSession::OnRequest(boost::system::error_code error) {
  if (error == http::error::body_limit) {
    Answer(ErrorReply(413, "request body too large", true), false);
    return;
  }
  if (error) {
    // A half-sent request, a timeout or a broken body: nothing was stored.
    if (error == http::error::partial_message || error == beast::error::timeout || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
      Close();
    } else {
      Answer(ErrorReply(400, "malformed HTTP request: " + error.message(), true), false);
    }
    return;
  }
  auto message = parser_->release();
  if (auto preflight = context_.cors.Preflight(View(message.method_string()), View(message[http::field::origin]),
                                               View(message[http::field::access_control_request_method]),
                                               View(message[http::field::access_control_request_headers]))) {
    Answer(std::move(*preflight), message.keep_alive());
    return;
  }
  arrived_ = std::chrono::steady_clock::now();
  if (const Endpoint endpoint = EndpointOf(method_, std::string_view(message.target().data(), message.target().size()));
      endpoint != Endpoint::None || metricsOnly_) {
    ServeEndpoint(endpoint, std::string(message[http::field::authorization]), message.keep_alive());
    return;
  }
  if (IsStaticRequest(View(message.method_string()), View(message.target()), View(message[http::field::accept]))) {
    if (StaticFiles* files = context_.StaticFilesFor(View(message.target()))) {
      StaticRequest file{std::string(message.target()), std::string(message[http::field::accept_encoding]),
                         std::string(message[http::field::if_none_match])};
      Reply reply = files->Serve(file);
      reply.headOnly = message.method() == http::verb::head;
      Answer(std::move(reply), message.keep_alive());
      return;
    }
  }
  Request request;
  // HEAD is answered as GET, without the body.
  const bool headOnly = message.method() == http::verb::head;
  request.method = headOnly ? std::string("GET") : std::string(message.method_string());
  request.target = std::string(message.target());
  request.body = std::move(message.body());
  request.authorization = std::string(message[http::field::authorization]);
  request.ifMatch = std::string(message[http::field::if_match]);
  request.deviceSecret = std::string(message[kDeviceSecretHeader]);
  const bool keepAlive = message.keep_alive();
  const bool wantsEvents = message.method() == http::verb::get &&
                           message[http::field::accept].find("text/event-stream") != beast::string_view::npos;
  if (!wantsEvents) ReadWriteBody(request);  // here rather than on the database thread
  stream_.expires_never();                   // the database answers in its own time; a write waits for a commit
  inFlight_ = true;
  ++context_.answersInFlight;
  auto self = shared_from_this();
  // The database runs on the main thread; the answer comes back to this connection's thread.
  HandOff(context_.io.get_executor(), [self, request = std::move(request), keepAlive, wantsEvents, headOnly]() mutable {
    auto executor = self->stream_.get_executor();
    if (wantsEvents) {
      auto opened = self->context_.service.OpenStream(request);
      HandOff(executor, [self, opened = std::move(opened)]() mutable { self->FinishStream(std::move(opened)); });
      return;
    }
    self->context_.service.Handle(std::move(request), [self, executor, keepAlive, headOnly](Reply reply) {
      reply.headOnly = headOnly;
      HandOff(executor,
              [self, keepAlive, reply = std::move(reply)]() mutable { self->Answer(std::move(reply), keepAlive); });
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
  auto executor = stream_.get_executor();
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
  auto events = std::make_shared<EventStream>(context_, stream_.release_socket(), stream.id, std::move(slot_));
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

void HttpSession::Answer(Reply reply, bool keepAlive) {
  if (closed_) return;
  Count(reply.status);
  // The answer is written as one text in one send: a small answer costs less so than through
  // a serializer walking the header's fields buffer by buffer.
  const bool close = reply.close || !keepAlive || context_.stopping;
  const auto status = static_cast<http::status>(reply.status);
  const bool bodiless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  auto text = std::make_shared<std::string>();
  text->reserve(256 + (reply.headOnly ? 0 : reply.body.size()));
  const auto field = [&text](std::string_view name, std::string_view value) {
    text->append(name).append(": ").append(value).append("\r\n");
  };
  text->append("HTTP/1.1 ").append(std::to_string(reply.status)).append(" ");
  const auto reason = http::obsolete_reason(status);
  text->append(reason.data(), reason.size()).append("\r\n");
  field("Server", "treedb");
  if (!reply.contentType.empty()) field("Content-Type", reply.contentType);
  if (!reply.etag.empty()) text->append("ETag: \"").append(reply.etag).append("\"\r\n");
  if (!reply.allow.empty()) field("Allow", reply.allow);
  for (const auto& [name, value] : reply.headers) field(name, value);
  for (const auto& [name, value] : corsHeaders_) field(name, value);
  if (close) field("Connection", "close");
  // HEAD tells the length a GET would send, and sends nothing after the header.
  if (!bodiless) field("Content-Length", std::to_string(reply.body.size()));
  text->append("\r\n");
  if (!reply.headOnly && !bodiless) text->append(reply.body);
  const bool linger = reply.close;
  // An answer that the socket's buffer takes at once, as most do, is sent here: no timer to arm
  // and cancel, no wait for the socket. What it does not take goes out asynchronously, under
  // the timeout that cuts off a client that stopped reading.
  boost::system::error_code error;
  std::size_t sent = stream_.socket().write_some(asio::buffer(*text), error);
  if (error == asio::error::would_block || error == asio::error::try_again || error == asio::error::interrupted) {
    error = {};
    sent = 0;
  }
  if (error || sent == text->size()) {
    Written(error, close, linger);
    return;
  }
  stream_.expires_after(context_.limits.requestTimeout);
  asio::async_write(
      stream_, asio::buffer(*text) + sent,
      [self = shared_from_this(), text, close, linger](boost::system::error_code writeError, std::size_t) {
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
  stream_.expires_after(std::chrono::minutes(10));
  http::async_write(stream_, *response,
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
  ReadHeader();
}
void HttpSession::Drain() {
  // A refused request's client may still be sending its body. Closing now would answer those
  // bytes with a reset, which can wipe the refusal before the client reads it; so the sending
  // side is closed first and what still comes is read and dropped, within a bound.
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kDrainTime);
  DrainMore(0);
}

void HttpSession::DrainMore(std::size_t drained) {
  if (drained > kDrainBytes) {
    Close();
    return;
  }
  stream_.async_read_some(asio::buffer(discard_),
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
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

}  // namespace treedb

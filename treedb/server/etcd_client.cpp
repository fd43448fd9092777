/*
 * Talks to an etcd cluster through its JSON gateway by HTTP POST, as single calls that are retried
 * and as long-lived watches. A call runs as an Exchange: Send takes a kept connection or opens
 * one, writes the request and reads the answer, while Failed sends it again until the deadline
 * leaves no room. Calls and watches both start at the endpoint current_ points to, and MemberDown
 * moves that on when a member fails. The handlers hold shared state that can outlive the client or
 * the watch, so they check that these still exist before doing anything else.
 */
#include "treedb/server/etcd_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>

namespace treedb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string Base64(std::string_view bytes) {
  std::string text(beast::detail::base64::encoded_size(bytes.size()), '\0');
  text.resize(beast::detail::base64::encode(text.data(), bytes.data(), bytes.size()));
  return text;
}

std::string FromBase64(std::string_view text) {
  std::string bytes(beast::detail::base64::decoded_size(text.size()), '\0');
  const auto [written, read] = beast::detail::base64::decode(bytes.data(), text.data(), text.size());
  // Decoding stops at the padding, so the characters read plus the trailing '=' must make up the
  // whole text: "QQ==" reads 2 and has 2 of padding, which gives its size of 4. A stray character
  // inside stops decoding early and the sum falls short. When no other character is found, npos +
  // 1 wraps to 0.
  const std::size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
  if (read + padding != text.size() && read != text.size()) throw InvalidInput("etcd sent text that is not base64");
  bytes.resize(written);
  return bytes;
}

// The gateway writes 64-bit integers as JSON strings, so both "42" and 42 are accepted. A missing
// field counts as 0. The digits must fill the whole string: "12x" throws InvalidInput, and so does
// a number too large for 64 bits.
std::int64_t Revision(const Value& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (!found->is_string()) throw InvalidInput(std::string("etcd sent a bad ") + field);
  const std::string& text = found->get_ref<const std::string&>();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw InvalidInput(std::string("etcd sent a bad ") + field);
  return value;
}

namespace {

constexpr std::size_t kMaxIdle = 64;
constexpr auto kBackoff = std::chrono::milliseconds(100);

// Cuts at the last colon: "node1:2379" gives host "node1" and port "2379".
void SplitEndpoint(const std::string& endpoint, std::string& host, std::string& port) {
  const std::size_t colon = endpoint.rfind(':');
  host = endpoint.substr(0, colon);
  port = endpoint.substr(colon + 1);
}

http::request<http::string_body> Post(const std::string& endpoint, const std::string& target, std::string body) {
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, endpoint);
  request.set(http::field::content_type, "application/json");
  request.keep_alive(true);
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it has to follow the assignment above.
  request.prepare_payload();
  return request;
}

// gRPC status codes the gateway passes on: the cluster may answer when asked again.
bool Transient(const Value& error) {
  // In gRPC 14 means unavailable and 4 deadline exceeded. The message is searched as well, and is
  // taken from "error" when there is no "message".
  const int code = error.value("code", 0);
  const std::string message = error.value("message", error.value("error", std::string()));
  return code == 14 || code == 4 || message.find("leader") != std::string::npos ||
         message.find("timed out") != std::string::npos || message.find("too many requests") != std::string::npos;
}

// Asked once Transient has said no: the answer goes to the caller without a retry, marked so that
// it can be told from other errors.
bool TooLarge(const Value& error) {
  const std::string message = error.value("message", error.value("error", std::string()));
  return message.find("too large") != std::string::npos || message.find("too many operations") != std::string::npos;
}

}  // namespace

struct EtcdClient::Idle {
  std::unique_ptr<beast::tcp_stream> stream;
};

// One call through all its attempts, kept alive by the handlers that capture it. `client` is a
// bare pointer, valid only while `*alive` is true; `member` is the endpoint the current attempt
// went to, which may no longer be current_.
struct EtcdClient::Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(asio::io_context& io) : resolver(io), wait(io) {}

  EtcdClient* client = nullptr;
  std::shared_ptr<bool> alive;
  std::string target;
  std::string body;
  std::function<void(Answer)> done;
  Clock::time_point deadline;
  std::size_t member = 0;
  bool reused = false;
  std::unique_ptr<beast::tcp_stream> stream;
  tcp::resolver resolver;
  asio::steady_timer wait;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response<http::string_body> response;
};

EtcdClient::EtcdClient(asio::io_context& io, std::vector<std::string> endpoints)
    : io_(io), endpoints_(std::move(endpoints)), alive_(std::make_shared<bool>(true)) {}

// Handlers still waiting see the flag through their own shared copy and return without touching
// the client. The callbacks of calls not yet answered are then never run.
EtcdClient::~EtcdClient() { *alive_ = false; }

// Moves on to the next endpoint, wrapping around: of three, 0, 1, 2, then 0 again. The idle
// connections lead to the member just left, so they go too; Send relies on idle_ holding only
// connections to current_.
void EtcdClient::MemberDown(std::size_t member) {
  if (member != current_) return;  // another request already moved on
  current_ = (current_ + 1) % endpoints_.size();
  idle_.clear();
}

// The deadline is fixed once here, so `patience` covers all attempts together, waits included.
// `done` runs from a handler, never before Call has returned.
void EtcdClient::Call(const std::string& method, const Value& body, std::function<void(Answer)> done,
                      std::chrono::milliseconds patience) {
  auto exchange = std::make_shared<Exchange>(io_);
  exchange->client = this;
  exchange->alive = alive_;
  exchange->target = "/v3/" + method;
  exchange->body = body.dump();
  exchange->done = std::move(done);
  exchange->deadline = Clock::now() + patience;
  Send(std::move(exchange));
}

void EtcdClient::Send(std::shared_ptr<Exchange> exchange) {
  // Read anew for each attempt, so a retry after MemberDown goes to the next member.
  exchange->member = current_;
  exchange->request = Post(Endpoint(), exchange->target, exchange->body);
  // A failed attempt may have left part of an answer in the response and the buffer.
  exchange->response = {};
  exchange->buffer.clear();
  const auto exchangeOne = [](std::shared_ptr<Exchange> self) {
    self->stream->expires_at(self->deadline);
    http::async_write(*self->stream, self->request, [self](beast::error_code written, std::size_t) {
      if (!*self->alive) return;
      // A failure on a reused connection may only mean that the member closed it while idle, so
      // just a fresh connection's failure counts against the member.
      if (written) return self->client->Failed(self, written.message(), !self->reused);
      http::async_read(*self->stream, self->buffer, self->response, [self](beast::error_code error, std::size_t) {
        if (!*self->alive) return;
        if (error) return self->client->Failed(self, error.message(), !self->reused);
        EtcdClient& client = *self->client;
        Answer answer;
        try {
          answer.body = ParseJson(self->response.body());
        } catch (const InvalidInput&) {
          answer.body = Value::object();
        }
        if (self->response.result() != http::status::ok || !answer.body.is_object() || answer.body.contains("error")) {
          // The member did answer, so the call is tried again without moving to another one.
          if (answer.body.is_object() && Transient(answer.body)) return client.Failed(self, answer.body.dump(), false);
          answer.tooLarge = answer.body.is_object() && TooLarge(answer.body);
          // Without a "message" the raw response text is reported, which also covers an error page
          // that is not JSON.
          answer.error =
              "etcd " + client.endpoints_[self->member] + " answered " + std::to_string(self->response.result_int()) +
              ": " +
              (answer.body.is_object() ? answer.body.value("message", self->response.body()) : self->response.body());
        } else {
          answer.ok = true;
        }
        // Put back before `done` runs, so a call made from within it can use this connection
        // again. One to a member that is no longer current is dropped, which keeps idle_ to a
        // single member.
        if (self->response.keep_alive() && self->member == client.current_ && client.idle_.size() < kMaxIdle) {
          auto idle = std::make_unique<Idle>();
          idle->stream = std::move(self->stream);
          client.idle_.push_back(std::move(idle));
        }
        self->done(std::move(answer));
      });
    });
  };
  if (!idle_.empty()) {
    exchange->stream = std::move(idle_.back()->stream);
    idle_.pop_back();
    exchange->reused = true;
    exchangeOne(std::move(exchange));
    return;
  }
  exchange->reused = false;
  exchange->stream = std::make_unique<beast::tcp_stream>(io_);
  std::string host, port;
  SplitEndpoint(Endpoint(), host, port);
  exchange->resolver.async_resolve(
      host, port, [exchange, exchangeOne](beast::error_code resolved, tcp::resolver::results_type results) {
        if (!*exchange->alive) return;
        if (resolved) return exchange->client->Failed(exchange, resolved.message(), true);
        exchange->stream->expires_at(exchange->deadline);
        exchange->stream->async_connect(results,
                                        [exchange, exchangeOne](beast::error_code error, const tcp::endpoint&) {
                                          if (!*exchange->alive) return;
                                          if (error) return exchange->client->Failed(exchange, error.message(), true);
                                          exchangeOne(exchange);
                                        });
      });
}

// Ends the attempt and either sends the exchange again or, when the next try could not start
// before the deadline, answers with an error.
void EtcdClient::Failed(std::shared_ptr<Exchange> exchange, const std::string& reason, bool memberDown) {
  exchange->stream.reset();
  if (memberDown) MemberDown(exchange->member);
  const bool retryAtOnce = exchange->reused;  // a kept-alive connection the member had closed
  // With 80 ms left, a failure on a reused connection is still tried again, while one on a fresh
  // connection gives up, as the 100 ms wait would pass the deadline.
  if (Clock::now() + (retryAtOnce ? std::chrono::milliseconds(0) : kBackoff) >= exchange->deadline) {
    Answer answer;
    answer.error = "etcd does not answer (" + endpoints_[exchange->member] + ": " + reason + ")";
    exchange->done(std::move(answer));
    return;
  }
  if (retryAtOnce) {
    Send(std::move(exchange));
    return;
  }
  exchange->wait.expires_after(kBackoff);
  exchange->wait.async_wait([exchange](beast::error_code) {
    if (*exchange->alive) exchange->client->Send(exchange);
  });
}

// What a watch needs while its handlers run; they share ownership, so it may outlive the Watch
// object.
struct EtcdClient::Watch::State : std::enable_shared_from_this<State> {
  explicit State(asio::io_context& io) : stream(io), resolver(io) {}

  EtcdClient* client = nullptr;
  std::shared_ptr<bool> alive;
  std::size_t member = 0;
  beast::tcp_stream stream;
  tcp::resolver resolver;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::response_parser<http::buffer_body> parser;
  char chunk[64 * 1024];
  std::string pending;  // the part of the stream after the last complete message
  std::function<void(const Value&)> onMessage;
  std::function<void(std::string)> onEnd;
  bool cancelled = false;

  bool Gone() const { return cancelled || !*alive; }

  // `cancelled` is set before the socket closes, so the handlers this aborts find the watch gone
  // and onEnd runs at most once.
  void End(const std::string& reason) {
    if (Gone()) return;
    cancelled = true;
    beast::error_code ignored;
    stream.socket().close(ignored);
    onEnd(reason);
  }

  void ReadSome() {
    // The parser writes into `chunk` and lowers `size` to the room left, so both are set again for
    // each read. With 65036 of the 65536 bytes left over, 500 were received.
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    http::async_read_some(stream, buffer, parser, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (self->Gone()) return;
      const std::size_t got = sizeof self->chunk - self->parser.get().body().size;
      self->pending.append(self->chunk, got);
      // need_buffer only says that the chunk is full; reading goes on.
      if (error && error != http::error::need_buffer) return self->End("the watch stream ended: " + error.message());
      std::size_t newline;
      // Messages are separated by newlines and need not match the chunks: one chunk may bring
      // several, and an unfinished one stays in `pending` until its newline comes.
      while ((newline = self->pending.find('\n')) != std::string::npos) {
        const std::string line = self->pending.substr(0, newline);
        self->pending.erase(0, newline + 1);
        if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
        Value message;
        try {
          message = ParseJson(line);
        } catch (const InvalidInput& e) {
          return self->End(std::string("etcd sent a watch message that does not parse: ") + e.what());
        }
        self->onMessage(message);
        // onMessage may have destroyed the Watch, in which case the remaining lines are not
        // delivered.
        if (self->Gone()) return;
      }
      if (self->parser.is_done()) return self->End("etcd ended the watch stream");
      self->ReadSome();
    });
  }
};

EtcdClient::Watch::Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Closing the socket aborts what is in progress. Neither callback is run for this watch
// afterwards, so the owner gets no onEnd for a watch it drops itself.
EtcdClient::Watch::~Watch() {
  state_->cancelled = true;
  beast::error_code ignored;
  state_->stream.socket().close(ignored);
}

// Makes a single attempt with no retry: any failure on the way is reported through onEnd, from a
// handler and so after this has returned.
std::unique_ptr<EtcdClient::Watch> EtcdClient::StartWatch(const Value& request,
                                                          std::function<void(const Value&)> onMessage,
                                                          std::function<void(std::string)> onEnd) {
  auto state = std::make_shared<Watch::State>(io_);
  state->client = this;
  state->alive = alive_;
  state->member = current_;
  state->onMessage = std::move(onMessage);
  state->onEnd = std::move(onEnd);
  state->request = Post(Endpoint(), "/v3/watch", request.dump());
  // The body is one endless stream, and a limit on its total size would cut off a long watch.
  state->parser.body_limit(boost::none);
  std::string host, port;
  SplitEndpoint(Endpoint(), host, port);
  state->resolver.async_resolve(host, port, [state](beast::error_code resolved, tcp::resolver::results_type results) {
    if (state->Gone()) return;
    if (resolved) return state->End("etcd cannot be reached: " + resolved.message());
    // This one limit spans connecting, sending the request and receiving the response header.
    state->stream.expires_after(std::chrono::seconds(5));
    state->stream.async_connect(results, [state](beast::error_code connected, const tcp::endpoint&) {
      if (state->Gone()) return;
      if (connected) {
        // Done before End, so that a watch started from within onEnd already goes to the next
        // member.
        state->client->MemberDown(state->member);
        return state->End("etcd " + state->client->endpoints_[state->member] +
                          " cannot be reached: " + connected.message());
      }
      http::async_write(state->stream, state->request, [state](beast::error_code written, std::size_t) {
        if (state->Gone()) return;
        if (written) return state->End("the watch request failed: " + written.message());
        http::async_read_header(
            state->stream, state->buffer, state->parser, [state](beast::error_code error, std::size_t) {
              if (state->Gone()) return;
              if (error) return state->End("the watch request failed: " + error.message());
              if (state->parser.get().result() != http::status::ok) {
                return state->End("etcd refused the watch: " + std::to_string(state->parser.get().result_int()));
              }
              // A watch stays open for as long as the server runs: no deadline from here on.
              state->stream.expires_never();
              state->ReadSome();
            });
      });
    });
  });
  return std::unique_ptr<Watch>(new Watch(state));
}

}  // namespace treedb

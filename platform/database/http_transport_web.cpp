// HttpTransport in the browser: requests through fetch, one after another in the order they were
// sent, and event streams through a streamed fetch (which, unlike EventSource, shows the status
// of a refusal and leaves reconnecting to us). There is no network thread: the page calls back
// between frames, on the one thread the game has, and the callbacks run there.
#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/database/http_transport.h"

extern "C" {
// In http_transport_web.js. Each call names its request or stream by an id of ours; answers
// come back through the tintaro_http_* functions below.
void tintaro_http_send(int id, const char* method, const char* url, const char* headers, const char* body,
                       int timeoutMillis);
void tintaro_http_stream(int id, const char* url, int stallMillis);
void tintaro_http_cancel(int id);
}

namespace platform {

namespace {

struct Stream {
  std::string url;
  StreamHandler handler;
  int connection = 0;  // the id of the open connection; 0 between connections
  bool opened = false;
  std::chrono::milliseconds delay{0};
};

}  // namespace

struct HttpTransport::Loop {
  explicit Loop(HttpTimings t) : timings(t) {}
  ~Loop();

  void StartNext();
  void Connect(int stream);
  void Lost(int connection, const std::string& reason);

  HttpTimings timings;
  struct Waiting {
    HttpRequest request;
    std::function<void(HttpResponse)> done;
  };
  std::deque<Waiting> queue;
  int active = 0;  // the id of the request on its way; 0 when none
  std::function<void(HttpResponse)> activeDone;
  std::map<int, Stream> streams;   // by stream number
  std::map<int, int> connections;  // connection id -> stream number
  int nextStream = 1;
};

namespace {

// Every live transport's requests and connections by id, for the page's callbacks: an id whose
// transport is gone finds nothing.
std::map<int, HttpTransport::Loop*>& Owners() {
  static std::map<int, HttpTransport::Loop*> owners;
  return owners;
}
int NextId() {
  static int next = 0;
  return ++next;
}

struct Reconnect {
  HttpTransport::Loop* loop;
  int stream;
  int token;  // the Owners() entry that says the loop still lives
};

}  // namespace

HttpTransport::Loop::~Loop() {
  if (active) {
    tintaro_http_cancel(active);
    Owners().erase(active);
  }
  for (auto& [id, stream] : connections) {
    tintaro_http_cancel(id);
    Owners().erase(id);
  }
  for (auto it = Owners().begin(); it != Owners().end();) it = it->second == this ? Owners().erase(it) : std::next(it);
}

void HttpTransport::Loop::StartNext() {
  if (active || queue.empty()) return;
  Waiting next = std::move(queue.front());
  queue.pop_front();
  active = NextId();
  activeDone = std::move(next.done);
  Owners()[active] = this;
  std::string headers;
  for (const auto& line : next.request.headers) headers += line + "\n";
  if (next.request.method != "GET") headers += "Content-Type: application/json\n";
  tintaro_http_send(active, next.request.method.c_str(), next.request.url.c_str(), headers.c_str(),
                    next.request.body.c_str(), static_cast<int>(timings.requestTimeout.count()));
}

void HttpTransport::Loop::Connect(int number) {
  auto it = streams.find(number);
  if (it == streams.end()) return;
  Stream& s = it->second;
  s.opened = false;
  s.connection = NextId();
  connections[s.connection] = number;
  Owners()[s.connection] = this;
  tintaro_http_stream(s.connection, s.url.c_str(), static_cast<int>(timings.streamStallTimeout.count()));
}

void HttpTransport::Loop::Lost(int connection, const std::string& reason) {
  auto c = connections.find(connection);
  if (c == connections.end()) return;
  int number = c->second;
  connections.erase(c);
  Owners().erase(connection);
  Stream& s = streams[number];
  s.connection = 0;
  if (s.opened)
    s.delay = timings.reconnectMin;
  else
    s.delay = s.delay.count() == 0 ? timings.reconnectMin : std::min(s.delay * 2, timings.reconnectMax);
  // The timeout's token is an id kept in Owners() while the loop lives.
  int token = NextId();
  Owners()[token] = this;
  emscripten_set_timeout(
      [](void* data) {
        std::unique_ptr<Reconnect> r(static_cast<Reconnect*>(data));
        auto owner = Owners().find(r->token);
        if (owner == Owners().end()) return;
        Owners().erase(owner);
        r->loop->Connect(r->stream);
      },
      static_cast<double>(s.delay.count()), new Reconnect{this, number, token});
  s.handler.onLost(reason);
}

HttpTransport::HttpTransport(HttpTimings timings) : loop_(std::make_unique<Loop>(timings)) {}

HttpTransport::~HttpTransport() = default;

void HttpTransport::Send(HttpRequest request, std::function<void(HttpResponse)> done) {
  loop_->queue.push_back({std::move(request), std::move(done)});
  loop_->StartNext();
}

void HttpTransport::OpenStream(std::string url, StreamHandler handler) {
  int number = loop_->nextStream++;
  loop_->streams[number] = Stream{std::move(url), std::move(handler)};
  loop_->Connect(number);
}

}  // namespace platform

using platform::HttpTransport;

namespace {

HttpTransport::Loop* OwnerOf(int id) {
  auto it = platform::Owners().find(id);
  return it == platform::Owners().end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void tintaro_http_done(int id, int status, const char* body, const char* etag, const char* error) {
  HttpTransport::Loop* loop = OwnerOf(id);
  if (!loop || loop->active != id) return;
  platform::Owners().erase(id);
  loop->active = 0;
  auto done = std::move(loop->activeDone);
  platform::HttpResponse response{status, body, etag, error};
  // The next request leaves before this answer is handled, as on a kept-alive connection.
  loop->StartNext();
  done(std::move(response));
}

EMSCRIPTEN_KEEPALIVE void tintaro_http_stream_opened(int id) {
  HttpTransport::Loop* loop = OwnerOf(id);
  if (!loop) return;
  auto c = loop->connections.find(id);
  if (c == loop->connections.end()) return;
  platform::Stream& s = loop->streams[c->second];
  s.opened = true;
  s.handler.onOpen();
}

// Returns 0 when the owner drops the connection.
EMSCRIPTEN_KEEPALIVE int tintaro_http_stream_bytes(int id, const char* bytes, int length) {
  HttpTransport::Loop* loop = OwnerOf(id);
  if (!loop) return 0;
  auto c = loop->connections.find(id);
  if (c == loop->connections.end()) return 0;
  if (loop->streams[c->second].handler.onBytes(std::string_view(bytes, static_cast<std::size_t>(length)))) return 1;
  tintaro_http_cancel(id);
  loop->Lost(id, "the event stream was dropped");
  return 0;
}

EMSCRIPTEN_KEEPALIVE void tintaro_http_stream_lost(int id, const char* reason) {
  if (HttpTransport::Loop* loop = OwnerOf(id)) loop->Lost(id, reason);
}
}

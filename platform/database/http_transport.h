#pragma once
// HttpTransport: the one network thread of the HTTP backend, on libcurl. Requests run one
// after another, in the order they were sent, over a kept-alive connection, so a write lands
// before anything sent after it. Event streams run beside them, each on its own connection,
// and reconnect on their own with a growing delay. Every callback runs on the network thread.
// https:// addresses are checked against the system's certificates; only http and https are
// spoken, and redirects are not followed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpTimings {
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds requestTimeout{10000};  // a request not answered by then fails
  // An event stream silent this long is dropped and opened again; the server's keep-alive
  // events come every 30 seconds.
  std::chrono::milliseconds streamStallTimeout{75000};
  std::chrono::milliseconds reconnectMin{100};  // first delay after a stream is lost
  // The delay doubles up to this. It stays short so that a stream is back within two seconds of
  // the server's return, however long the server was away; a refused connect costs it little.
  std::chrono::milliseconds reconnectMax{1500};
};

struct HttpRequest {
  std::string method;  // "GET", "PUT"
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
};

struct HttpResponse {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string etag;   // the ETag header, as sent
  std::string error;  // why no answer came; empty when one did
};

// What an event stream tells its owner, on the network thread.
struct StreamHandler {
  // The server accepted the stream (status 200); what follows is a new stream from its start.
  std::function<void()> onOpen;
  // Bytes of the stream; returning false drops the connection (it reconnects later).
  std::function<bool(std::string_view bytes)> onBytes;
  // The connection failed, was refused or ended, for the reason given.
  std::function<void(const std::string& reason)> onLost;
};

class HttpTransport {
 public:
  explicit HttpTransport(HttpTimings timings);
  // Stops the thread; requests still queued are dropped without their callbacks.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Queues a request behind those already sent; `done` gets the answer or the failure.
  void Send(HttpRequest request, std::function<void(HttpResponse)> done);
  // Opens an event stream (GET with Accept: text/event-stream) that stays open until this
  // transport ends, reconnecting whenever it is lost.
  void OpenStream(std::string url, StreamHandler handler);

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

}  // namespace platform

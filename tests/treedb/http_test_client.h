#pragma once
// A small blocking HTTP client for the server tests: keep-alive requests, raw bytes, and an
// event-stream reader.

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tests {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string etag;                            // without quotes
  std::map<std::string, std::string> headers;  // by lower-case name; repeated fields joined by ", "
  nlohmann::ordered_json Json() const;
  std::string Header(const std::string& lowerCaseName) const;  // empty when absent
};

// One keep-alive connection to 127.0.0.1:port.
class HttpTestClient {
 public:
  // `always` are headers sent with every request (a device's secret, say); a request's own
  // headers of the same name win.
  explicit HttpTestClient(unsigned short port, std::map<std::string, std::string> always = {});
  ~HttpTestClient();
  // Sends one request and reads its answer; throws std::runtime_error when the connection fails.
  HttpAnswer Send(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::map<std::string, std::string>& headers = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes `bytes` on a new connection (then half-closes it when `shutdownAfter`) and returns
// everything the server sends until it closes, or until `timeout`.
std::string SendRaw(unsigned short port, const std::string& bytes, bool shutdownAfter = false,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

struct Event {
  std::string name;
  nlohmann::ordered_json data;
};

// An event-stream subscription to one path.
class EventReader {
 public:
  // Connects and reads the response head; throws std::runtime_error unless it is a 200 stream.
  EventReader(unsigned short port, const std::string& target, const std::string& token = "");
  ~EventReader();
  // The next event, or nothing after `timeout`; skips keep-alive events unless asked for them.
  std::optional<Event> Next(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                            bool includeKeepAlive = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tests

/*
 * Blocking HTTP/1.1 helpers that let tests talk to a server on the loopback address.
 * HttpTestClient exchanges one request and one answer at a time over a kept connection, SendRaw
 * writes exact bytes on a connection of its own, and EventReader opens an event stream and hands
 * out its events in order. Client and reader each keep a socket together with the bytes read ahead
 * of need, so one object's calls must not overlap between threads.
 */
#include "tests/treedb/http_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <algorithm>
#include <cctype>

#include <stdexcept>

namespace tests {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

nlohmann::ordered_json HttpAnswer::Json() const { return nlohmann::ordered_json::parse(body); }

// Send stores the names in lower case and the lookup is exact, so "ETag" finds nothing where
// "etag" does. An absent header and an empty one both give "".
std::string HttpAnswer::Header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

namespace {

asio::ip::tcp::endpoint Local(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Waits until the socket is readable; false on timeout.
bool Readable(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  // A closed connection counts as readable too, so the caller's next read is what reports the end.
  // A poll error gives false, as a timeout does.
  pollfd wait{socket.native_handle(), POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

struct HttpTestClient::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept between calls because a read may take in bytes beyond the answer it was parsing.
  beast::flat_buffer buffer;
  unsigned short port;
  std::map<std::string, std::string> always;
};

HttpTestClient::HttpTestClient(unsigned short port, std::map<std::string, std::string> always)
    : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->always = std::move(always);
  impl_->stream.connect(Local(port));
}

HttpTestClient::~HttpTestClient() {
  // Taking the error code keeps the destructor from throwing when the server has already gone, as
  // after a kill.
  beast::error_code ignored;
  impl_->stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

HttpAnswer HttpTestClient::Send(const std::string& method, const std::string& target, const std::string& body,
                                const std::map<std::string, std::string>& headers) {
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  // set replaces a field of the same name, so a header passed for one call wins over the client's
  // standing one.
  for (const auto& [name, value] : impl_->always) request.set(name, value);
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // This adds the Content-Length, so an empty PUT still announces 0 while a GET without a body
  // announces nothing.
  if (!body.empty() || method == "PUT" || method == "PATCH") request.prepare_payload();
  request.keep_alive(true);
  try {
    impl_->stream.expires_after(std::chrono::seconds(10));
    http::write(impl_->stream, request);
    http::response_parser<http::string_body> parser;
    // Raised to 1 GiB because the library's default for a response is 8 MiB, less than the large
    // imports that tests read back.
    parser.body_limit(1 << 30);
    // Its Content-Length describes the body a GET would get; without the skip the read would wait
    // for those bytes.
    if (request.method() == http::verb::head) parser.skip(true);  // a HEAD answer has no body
    http::read(impl_->stream, impl_->buffer, parser);
    auto& response = parser.get();
    HttpAnswer answer;
    answer.status = static_cast<int>(response.result_int());
    answer.body = response.body();
    std::string etag(response[http::field::etag]);
    // Drops the surrounding quotes: "abc" with its quotes is 5 characters, and the 3 from index 1
    // remain.
    if (etag.size() >= 2) etag = etag.substr(1, etag.size() - 2);
    answer.etag = etag;
    for (const auto& field : response) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      auto& value = answer.headers[name];
      // Repeated fields are joined in order of arrival: values a and b become "a, b".
      value += (value.empty() ? "" : ", ") + std::string(field.value());
    }
    if (!response.keep_alive()) {
      // The server closes after this answer; reconnect for the next request.
      impl_->stream.close();
      // Bytes left from the old connection must not be parsed as the start of an answer on the new
      // one.
      impl_->buffer.clear();
      impl_->stream.connect(Local(impl_->port));
    }
    return answer;
  } catch (const boost::system::system_error& e) {
    // The connection is not reopened here, so a caller should make a new client after a failure.
    throw std::runtime_error(std::string("HTTP request failed: ") + e.what());
  }
}

// Collects until the server closes, a read fails or the time runs out, and returns what came
// without saying which. On a connection the server keeps open, this takes the whole timeout.
std::string SendRaw(unsigned short port, const std::string& bytes, bool shutdownAfter,
                    std::chrono::milliseconds timeout) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(Local(port));
  asio::write(socket, asio::buffer(bytes));
  // Closes only the sending side: the server sees the end of input, and its answer can still be
  // read.
  if (shutdownAfter) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!Readable(socket, left)) break;
    boost::system::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(buffer), error);
    if (error) break;
    received.append(buffer, n);
  }
  return received;
}

struct EventReader::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::string pending;
};

EventReader::EventReader(unsigned short port, const std::string& target, const std::string& token)
    : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect(Local(port));
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += "\r\n";
  asio::write(impl_->socket, asio::buffer(request));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  // Waits in steps of at most 100 ms so that the 5 second deadline is checked again while nothing
  // arrives.
  while (impl_->pending.find("\r\n\r\n") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !Readable(impl_->socket, std::chrono::milliseconds(100))) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no event-stream head");
      continue;
    }
    boost::system::error_code error;
    const std::size_t n = impl_->socket.read_some(asio::buffer(buffer), error);
    if (error) throw std::runtime_error("event stream closed before its head: " + impl_->pending);
    impl_->pending.append(buffer, n);
  }
  const std::size_t end = impl_->pending.find("\r\n\r\n");
  const std::string head = impl_->pending.substr(0, end);
  // The first events may have come in the same read as the head; they stay in pending for Next.
  impl_->pending.erase(0, end + 4);
  if (head.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error("not an event stream: " + head);
}

EventReader::~EventReader() = default;

std::optional<Event> EventReader::Next(std::chrono::milliseconds timeout, bool includeKeepAlive) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (true) {
    // A blank line ends an event. One read may bring several events or part of one, so buffered
    // ones are served before the socket is touched, even with a zero timeout.
    const std::size_t end = impl_->pending.find("\n\n");
    if (end != std::string::npos) {
      const std::string block = impl_->pending.substr(0, end);
      impl_->pending.erase(0, end + 2);
      Event event;
      const std::size_t newline = block.find('\n');
      // Expects exactly an event line and then a data line. For "event: put" the newline is at 10,
      // so 3 characters from index 7 give "put"; the JSON starts 7 past the newline, itself plus
      // the 6 of "data: ".
      event.name = block.substr(7, newline - 7);                              // after "event: "
      event.data = nlohmann::ordered_json::parse(block.substr(newline + 7));  // after "data: "
      // The deadline was fixed on entry, so skipped keep-alives do not extend the wait.
      if (event.name == "keep-alive" && !includeKeepAlive) continue;
      return event;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (!Readable(impl_->socket, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
      return std::nullopt;
    boost::system::error_code error;
    const std::size_t n = impl_->socket.read_some(asio::buffer(buffer), error);
    // A closed stream looks the same to the caller as a timeout.
    if (error) return std::nullopt;
    impl_->pending.append(buffer, n);
  }
}

}  // namespace tests

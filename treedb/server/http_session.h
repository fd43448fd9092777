#pragma once
// One HTTP/1.1 connection: reads requests one after another (keep-alive), applies the limits,
// hands each request to the database on the main thread and writes its answer. A GET that asks
// for text/event-stream turns the connection into an EventStream. Static files (GET and HEAD of
// paths not ending in .json) and cross-origin preflights are answered on the connection's own
// thread, without the database.
//
// A request that is malformed, too large or too slow to arrive is answered (when an answer is
// still possible) and the connection closed: its remaining bytes cannot be trusted to frame the
// next request.

#include "treedb/server/connection.h"
#include "treedb/server/operations.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace treedb {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Takes a connected socket that belongs to one of the context's connection threads, the
  // client's address and its place in that address's count. A session of the metrics listener
  // (`metricsOnly`) answers /metrics without a token and nothing but it and /healthz.
  HttpSession(ServerContext& context, boost::asio::ip::tcp::socket socket, std::string address, AddressSlot slot,
              bool metricsOnly = false);
  ~HttpSession();

  // Starts reading the first request, on the socket's own thread.
  void Start();

 private:
  void ReadHeader();
  void OnHeader(boost::system::error_code error);
  void OnRequest(boost::system::error_code error);
  void FinishStream(std::variant<Reply, OpenedStream> opened);
  void ServeEndpoint(Endpoint endpoint, const std::string& authorization, bool keepAlive);
  void Answer(Reply reply, bool keepAlive);
  // Streams a file (then gone from its folder) as the answer.
  void SendFile(const std::filesystem::path& file, bool keepAlive);
  void Count(unsigned status);
  void Written(boost::system::error_code error, bool close, bool linger);
  void Drain();
  void DrainMore(std::size_t drained);
  void Close();

  // What a refused request may still send before its connection is closed anyway.
  static constexpr std::size_t kDrainBytes = 8 * 1024 * 1024;
  static constexpr std::chrono::seconds kDrainTime{2};

  ServerContext& context_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string address_;
  std::vector<std::pair<std::string, std::string>> corsHeaders_;  // for the current request's answer
  AddressSlot slot_;
  bool firstRequest_ = true;                       // a new connection gets less time for its first header
  std::string method_;                             // of the request being answered
  std::chrono::steady_clock::time_point arrived_;  // when its last byte came
  const bool metricsOnly_;
  bool inFlight_ = false;  // a request is with the database, counted in answersInFlight
  bool closed_ = false;
  std::array<char, 16 * 1024> discard_{};
};

}  // namespace treedb

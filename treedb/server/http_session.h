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
#include "treedb/server/deadline_sweep.h"
#include "treedb/server/handler_memory.h"
#include "treedb/server/operations.h"
#include "treedb/server/request_parser.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace treedb {

class HttpSession : public std::enable_shared_from_this<HttpSession>, public Deadlined {
 public:
  // Takes a connected socket that belongs to `connectionIo`, one of the context's connection
  // threads, the client's address and its place in that address's count. A session of the
  // metrics listener (`metricsOnly`) answers /metrics without a token and nothing but it and
  // /healthz.
  HttpSession(ServerContext& context, boost::asio::io_context& connectionIo, boost::asio::ip::tcp::socket socket,
              std::string address, AddressSlot slot, bool metricsOnly = false);
  ~HttpSession();

  // Starts reading the first request, on the socket's own thread.
  void Start();

 private:
  // Deadlined: a time limit passed; the connection is closed.
  void Expire() override;

  void ReadRequest();
  // Feeds what the buffer holds to the parser and reads more until the request is complete.
  void Parse();
  void OnRead(boost::system::error_code error, std::size_t bytes);
  // The header is complete: true when the body may follow, false when it was answered.
  bool OnHeader(std::optional<std::uint64_t> contentLength);
  void OnHeaderError(boost::system::error_code error);
  void OnBodyError(boost::system::error_code error);
  void OnRequest();
  void FinishStream(std::variant<Reply, OpenedStream> opened);
  void ServeEndpoint(Endpoint endpoint, const std::string& authorization, bool keepAlive);
  void Answer(const Reply& reply, bool keepAlive);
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
  // An answer text up to this size keeps its memory for the connection's next answer.
  static constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

  ServerContext& context_;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  HandlerMemory readMemory_;             // for the read of the next request
  RequestHead head_;                     // of the request being read, reused from one request to the next
  std::optional<RequestParser> parser_;  // none while a request may still be read as a plain one
  bool headerDone_ = false;              // the current request's header was read and checked
  std::string address_;
  std::vector<std::pair<std::string, std::string>> corsHeaders_;  // for the current request's answer
  AddressSlot slot_;
  bool firstRequest_ = true;                       // a new connection gets less time for its first header
  std::string method_;                             // of the request being answered
  std::string answer_;                             // the text of the answer being written
  std::chrono::steady_clock::time_point arrived_;  // when its last byte came
  const bool metricsOnly_;
  bool inFlight_ = false;  // a request is with the database, counted in answersInFlight
  // The request with the database and its answer on the way back; each touched by one thread
  // at a time, in turn, as the hand-offs pass them on.
  Request request_;
  Reply reply_;
  bool keepAlive_ = false;  // of the request with the database
  bool headOnly_ = false;   // a HEAD: answered as a GET without the body
  bool closed_ = false;
  std::array<char, 16 * 1024> discard_{};
};

}  // namespace treedb

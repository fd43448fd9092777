/*
 * Sends blocking HTTP/1.1 requests with Boost.Beast over one connection that is opened lazily and
 * kept in connection_. Send and Download both get it from Connect, and both drop it when a Boost
 * system error occurs, so the next request starts on a fresh one. Send keeps the connection for
 * later requests if the server agrees, while Download asks for it to be closed and streams the
 * body to disk. An HTTP error status is returned to the caller as an answer, not thrown.
 */
#include "treedb/tool/operator_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "treedb/core/percent_encoding.h"

namespace treedb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// io comes first because stream is built on it and must be destroyed before it. buffer lives as
// long as the stream, since a read may take in bytes beyond the message being parsed.
struct OperatorClient::Connection {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
};

// Keys a and b give "/a/b.json"; the root, having no keys, gives "/.json". Each key is encoded on
// its own, and the separating slashes are added unencoded.
std::string EncodeTarget(const Path& path, const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string target;
  for (const auto& key : path) target += "/" + PercentEncode(key);
  target += path.empty() ? "/.json" : ".json";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    target += (i == 0 ? "?" : "&") + PercentEncode(parameters[i].first) + "=" + PercentEncode(parameters[i].second);
  }
  return target;
}

OperatorClient::OperatorClient(const std::string& url, std::string token) : token_(std::move(token)) {
  constexpr std::string_view kScheme = "http://";
  std::string rest = url;
  if (rest.rfind(kScheme, 0) != 0) throw ConnectionError("the URL must start with http:// (got " + url + ")");
  rest.erase(0, kScheme.size());
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const std::size_t colon = rest.rfind(':');
  if (rest.find('/') != std::string::npos) throw ConnectionError("the URL names a server, not a path: " + url);
  host_ = colon == std::string::npos ? rest : rest.substr(0, colon);
  port_ = colon == std::string::npos ? "80" : rest.substr(colon + 1);
  if (host_.empty() || port_.empty()) throw ConnectionError("bad URL " + url);
}

// Defined here, where Connection is complete, because the unique_ptr needs the full type to delete
// it.
OperatorClient::~OperatorClient() = default;

// connection_ is set before the connect succeeds, so after a throw it holds an unconnected stream;
// callers must reset it, or the next call would return that one.
OperatorClient::Connection& OperatorClient::Connect() {
  if (!connection_) {
    connection_ = std::make_unique<Connection>();
    asio::ip::tcp::resolver resolver(connection_->io);
    connection_->stream.expires_after(std::chrono::seconds(10));
    connection_->stream.connect(resolver.resolve(host_, port_));
  }
  return *connection_;
}

ServerAnswer OperatorClient::Download(const std::string& target, const std::filesystem::path& file) {
  const std::string where = "http://" + host_ + ":" + port_;
  try {
    Connection& connection = Connect();
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host_ + ":" + port_);
    if (!token_.empty()) request.set(http::field::authorization, "Bearer " + token_);
    request.keep_alive(false);
    connection.stream.expires_after(std::chrono::minutes(10));
    http::write(connection.stream, request);
    http::response_parser<http::empty_body> head;
    // Lifts Beast's default body limit, which a large download would exceed; the setting carries
    // over to the parser made from this one.
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(connection.stream, connection.buffer, head);
    ServerAnswer answer;
    answer.status = head.get().result_int();
    // The header is read first so the status can pick the body type: text in memory for a refusal,
    // a file for 200.
    if (answer.status != 200) {
      http::response_parser<http::string_body> rest(std::move(head));
      http::read(connection.stream, connection.buffer, rest);
      answer.body = rest.get().body();
      connection_.reset();
      return answer;
    }
    http::response_parser<http::file_body> rest(std::move(head));
    beast::error_code error;
    // write_new fails if the file already exists, so a download never overwrites one.
    rest.get().body().open(file.c_str(), beast::file_mode::write_new, error);
    if (error) throw ConnectionError("cannot write " + file.string() + ": " + error.message());
    http::read(connection.stream, connection.buffer, rest);
    connection_.reset();
    return answer;
  } catch (const boost::system::system_error& e) {
    connection_.reset();
    throw ConnectionError("the download from " + where + " broke off: " + e.code().message());
  }
}

ServerAnswer OperatorClient::Send(const std::string& method, const Path& path, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& parameters,
                                  const std::string& ifMatch) {
  const std::string where = "http://" + host_ + ":" + port_;
  // One retry on a fresh connection: the server may have closed an idle keep-alive one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Connect();
      http::request<http::string_body> request(http::string_to_verb(method), EncodeTarget(path, parameters), 11);
      request.set(http::field::host, host_ + ":" + port_);
      request.set(http::field::content_type, "application/json");
      if (!token_.empty()) request.set(http::field::authorization, "Bearer " + token_);
      // An entity tag is quoted in the header; callers pass it bare, just as ServerAnswer.etag
      // returns it.
      if (!ifMatch.empty()) request.set(http::field::if_match, "\"" + ifMatch + "\"");
      request.body() = body;
      // Sets Content-Length from the body, so it must come after the body is assigned.
      request.prepare_payload();
      request.keep_alive(true);
      connection_->stream.expires_after(std::chrono::seconds(60));
      http::write(connection_->stream, request);
      http::response_parser<http::string_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      http::read(connection_->stream, connection_->buffer, parser);
      auto& response = parser.get();
      ServerAnswer answer;
      answer.status = response.result_int();
      answer.body = response.body();
      std::string etag(response[http::field::etag]);
      // Strips the quotes, so "abc" in quotes becomes abc and can be passed back as ifMatch. A tag
      // that doesn't start with a quote is kept whole.
      if (etag.size() >= 2 && etag.front() == '"') etag = etag.substr(1, etag.size() - 2);
      answer.etag = etag;
      // The server may decline keep-alive; dropping the connection now makes the next request open
      // a new one.
      if (!response.keep_alive()) connection_.reset();
      return answer;
    } catch (const boost::system::system_error& e) {
      connection_.reset();
      // The first failure only loops round to reconnect; the second is reported with its cause.
      if (attempt == 1) throw ConnectionError("cannot reach the database at " + where + ": " + e.code().message());
    }
  }
  throw ConnectionError("cannot reach the database at " + where);
}

}  // namespace treedb

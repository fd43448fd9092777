#pragma once
// The HTTP parser of one request: the framing, limits and errors are the library's parser's;
// of the header it keeps only the fields the server reads (the first of each, as a field map
// would give) in a RequestHead that the connection reuses, so a request costs no allocation
// per field.

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace treedb {

// What the server reads of a request's header, and its body.
struct RequestHead {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string methodText;
  std::string target;
  int version = 11;
  std::string connection;
  std::string origin;
  std::string authorization;
  std::string transferEncoding;
  std::string accept;
  std::string acceptEncoding;
  std::string ifNoneMatch;
  std::string ifMatch;
  std::string deviceSecret;  // X-Device-Secret
  std::string accessControlRequestMethod;
  std::string accessControlRequestHeaders;
  std::string body;

  // Empties every field, keeping the strings' storage.
  void Clear();

  // Whether the connection stays open after this request, by its version and first Connection
  // field.
  bool KeepAlive() const;

  bool operator==(const RequestHead&) const = default;
};

// Reads a request that is whole in `input` and plain, without the library's parser: a method of
// capital letters, a target of visible ASCII, HTTP/1.0 or 1.1, fields of visible ASCII with no
// folded lines, no Transfer-Encoding or Upgrade, a Connection field of at most one token, at most
// one Content-Length of at most 15 digits, and the header within `headerLimit` bytes and the body
// within `bodyLimit`. Such a request reads here exactly as the library's parser reads it. Returns
// the bytes the request takes, its body's Content-Length in `contentLength` (or none); 0 for any
// other input, which the library's parser then reads from its start (`head` is then left in no
// particular state: the parser clears it).
std::size_t ReadPlainRequest(std::string_view input, std::size_t headerLimit, std::uint64_t bodyLimit,
                             RequestHead& head, std::optional<std::uint64_t>& contentLength);

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Parses into `head`, which it clears first.
  explicit RequestParser(RequestHead& head);

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  RequestHead& head_;
  unsigned taken_ = 0;  // the fields already taken, one bit each
};

}  // namespace treedb

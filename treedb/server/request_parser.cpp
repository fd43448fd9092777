#include "treedb/server/request_parser.h"

#include "treedb/server/owner_hash.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace treedb {

namespace http = boost::beast::http;

void RequestHead::Clear() {
  method = http::verb::unknown;
  version = 11;
  for (std::string* text :
       {&methodText, &target, &connection, &origin, &authorization, &transferEncoding, &accept, &acceptEncoding,
        &ifNoneMatch, &ifMatch, &deviceSecret, &accessControlRequestMethod, &accessControlRequestHeaders, &body})
    text->clear();
}

bool RequestHead::KeepAlive() const {
  // An absent field and an empty one read alike here, as they do in a field map.
  if (connection.empty()) return version >= 11;
  if (version < 11) return http::token_list{connection}.exists("keep-alive");
  return !http::token_list{connection}.exists("close");
}

RequestParser::RequestParser(RequestHead& head) : head_(head) { head_.Clear(); }

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                                    error_code&) {
  head_.method = method;
  head_.methodText.assign(methodText.data(), methodText.size());
  head_.target.assign(target.data(), target.size());
  head_.version = version;
}

void RequestParser::on_response_impl(int, string_view, int, error_code&) {}

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value, error_code&) {
  std::string* into = nullptr;
  unsigned bit = 0;
  switch (name) {
    case http::field::connection:
      into = &head_.connection, bit = 1u << 0;
      break;
    case http::field::origin:
      into = &head_.origin, bit = 1u << 1;
      break;
    case http::field::authorization:
      into = &head_.authorization, bit = 1u << 2;
      break;
    case http::field::transfer_encoding:
      into = &head_.transferEncoding, bit = 1u << 3;
      break;
    case http::field::accept:
      into = &head_.accept, bit = 1u << 4;
      break;
    case http::field::accept_encoding:
      into = &head_.acceptEncoding, bit = 1u << 5;
      break;
    case http::field::if_none_match:
      into = &head_.ifNoneMatch, bit = 1u << 6;
      break;
    case http::field::if_match:
      into = &head_.ifMatch, bit = 1u << 7;
      break;
    case http::field::access_control_request_method:
      into = &head_.accessControlRequestMethod, bit = 1u << 8;
      break;
    case http::field::access_control_request_headers:
      into = &head_.accessControlRequestHeaders, bit = 1u << 9;
      break;
    case http::field::unknown:
      if (boost::beast::iequals(nameText, kDeviceSecretHeader)) into = &head_.deviceSecret, bit = 1u << 10;
      break;
    default:
      break;
  }
  if (into == nullptr || (seen_ & bit) != 0) return;
  seen_ |= bit;
  into->assign(value.data(), value.size());
}

void RequestParser::on_header_impl(error_code&) {}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) {
  if (!contentLength) return;
  if (*contentLength > head_.body.max_size()) {
    ec = http::error::buffer_overflow;
    return;
  }
  head_.body.reserve(static_cast<std::size_t>(*contentLength));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  if (body.size() > head_.body.max_size() - head_.body.size()) {
    ec = http::error::buffer_overflow;
    return 0;
  }
  head_.body.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace treedb

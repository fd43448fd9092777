#include "treedb/server/request_parser.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace treedb {

namespace http = boost::beast::http;

namespace {

// The fields the server keeps (up to DeviceSecret, in the order of kKept), then those whose
// meaning the library's parser acts on.
enum class Field {
  Connection,
  Origin,
  Authorization,
  TransferEncoding,
  Accept,
  AcceptEncoding,
  IfNoneMatch,
  IfMatch,
  AccessControlRequestMethod,
  AccessControlRequestHeaders,
  DeviceSecret,
  ContentLength,
  ProxyConnection,
  Upgrade,
  Other,
};

constexpr std::string RequestHead::*kKept[] = {
    &RequestHead::connection,
    &RequestHead::origin,
    &RequestHead::authorization,
    &RequestHead::transferEncoding,
    &RequestHead::accept,
    &RequestHead::acceptEncoding,
    &RequestHead::ifNoneMatch,
    &RequestHead::ifMatch,
    &RequestHead::accessControlRequestMethod,
    &RequestHead::accessControlRequestHeaders,
    &RequestHead::deviceSecret,
};

// Whether `name`, a field name's token, is `lower` (small letters and '-') in any case. Setting
// the 0x20 bit makes a capital small and changes no other character of a token into a small
// letter or '-'; it is set eight bytes at a time, the last eight overlapping the ones before.
bool Named(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  const auto word = [](std::string_view text, std::size_t at) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    return bytes;
  };
  constexpr std::uint64_t kSmall = 0x2020202020202020;
  if (name.size() < sizeof(std::uint64_t)) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((name[i] | 0x20) != lower[i]) return false;
    }
    return true;
  }
  for (std::size_t at = 0;; at += sizeof(std::uint64_t)) {
    at = std::min(at, name.size() - sizeof(std::uint64_t));
    if ((word(name, at) | kSmall) != word(lower, at)) return false;
    if (at + sizeof(std::uint64_t) == name.size()) return true;
  }
}

// A field by its name, in any case, as the library matches the names it knows.
Field FieldNamed(std::string_view name) {
  switch (name.size()) {
    case 6:
      return Named(name, "origin") ? Field::Origin : Named(name, "accept") ? Field::Accept : Field::Other;
    case 7:
      return Named(name, "upgrade") ? Field::Upgrade : Field::Other;
    case 8:
      return Named(name, "if-match") ? Field::IfMatch : Field::Other;
    case 10:
      return Named(name, "connection") ? Field::Connection : Field::Other;
    case 13:
      return Named(name, "authorization")   ? Field::Authorization
             : Named(name, "if-none-match") ? Field::IfNoneMatch
                                            : Field::Other;
    case 14:
      return Named(name, "content-length") ? Field::ContentLength : Field::Other;
    case 15:
      return Named(name, "x-device-secret")   ? Field::DeviceSecret
             : Named(name, "accept-encoding") ? Field::AcceptEncoding
                                              : Field::Other;
    case 16:
      return Named(name, "proxy-connection") ? Field::ProxyConnection : Field::Other;
    case 17:
      return Named(name, "transfer-encoding") ? Field::TransferEncoding : Field::Other;
    case 29:
      return Named(name, "access-control-request-method") ? Field::AccessControlRequestMethod : Field::Other;
    case 30:
      return Named(name, "access-control-request-headers") ? Field::AccessControlRequestHeaders : Field::Other;
    default:
      return Field::Other;
  }
}

// Keeps the first value of each field the server reads.
void Take(RequestHead& head, unsigned& taken, Field field, std::string_view value) {
  const auto index = static_cast<std::size_t>(field);
  if (index >= std::size(kKept) || (taken & (1u << index)) != 0) return;
  taken |= 1u << index;
  (head.*kKept[index]).assign(value.data(), value.size());
}

// The characters of a plain request, a class per bit.
enum : unsigned char {
  kCapital = 1,  // a method's
  kVisible = 2,  // a target's: visible ASCII
  kText = 4,     // a field value's: visible ASCII and the blank
  kToken = 8,    // a field name's, and a Connection token's
  kDigit = 16,
};
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0x21; c < 0x7f; ++c) classes[c] = kVisible | kText;
  classes[' '] = kText;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= kCapital | kToken;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] |= kToken;
  for (int c = '0'; c <= '9'; ++c) classes[c] |= kToken | kDigit;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) classes[static_cast<unsigned char>(c)] |= kToken;
  return classes;
}();

bool Is(char c, unsigned char classes) { return (kClasses[static_cast<unsigned char>(c)] & classes) != 0; }

const char* Skip(const char* p, const char* end, unsigned char classes) {
  while (p < end && Is(*p, classes)) ++p;
  return p;
}

// Skip for the classes that are a range of bytes from `low` to 0x7e (kVisible, kText): sixteen
// bytes at a time where the instructions are there, the rest one at a time.
const char* SkipRange(const char* p, const char* end, char low, unsigned char classes) {
#if defined(__SSE2__)
  // Signed bytes: those from 0x80 up are below `low`.
  const __m128i below = _mm_set1_epi8(static_cast<char>(low - 1));
  const __m128i above = _mm_set1_epi8(0x7f);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int inside = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, below), _mm_cmplt_epi8(bytes, above)));
    if (inside != 0xffff) return p + __builtin_ctz(static_cast<unsigned>(~inside));
    p += 16;
  }
#endif
  return Skip(p, end, classes);
}

bool All(std::string_view text, unsigned char classes) {
  return Skip(text.data(), text.data() + text.size(), classes) == text.data() + text.size();
}

}  // namespace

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

std::size_t ReadPlainRequest(std::string_view input, std::size_t headerLimit, std::uint64_t bodyLimit,
                             RequestHead& head, std::optional<std::uint64_t>& contentLength) {
  const char* const begin = input.data();
  // The whole header lies within the limit, or the library's parser refuses it.
  const char* const end = begin + std::min(input.size(), headerLimit);
  const char* p = Skip(begin, end, kCapital);
  if (p == begin || p == end || *p != ' ') return 0;
  const std::string_view method(begin, static_cast<std::size_t>(p - begin));
  const char* const targetBegin = ++p;
  p = SkipRange(p, end, 0x21, kVisible);
  if (p == targetBegin || p == end || *p != ' ') return 0;
  const std::string_view target(targetBegin, static_cast<std::size_t>(p - targetBegin));
  ++p;
  if (end - p < 10 || std::string_view(p, 7) != "HTTP/1." || (p[7] != '0' && p[7] != '1') || p[8] != '\r' ||
      p[9] != '\n')
    return 0;
  head.Clear();
  head.method = http::string_to_verb({method.data(), method.size()});
  head.methodText.assign(method.data(), method.size());
  head.target.assign(target.data(), target.size());
  head.version = p[7] == '1' ? 11 : 10;
  p += 10;
  contentLength.reset();
  unsigned taken = 0;
  for (;;) {
    if (end - p < 2) return 0;
    if (p[0] == '\r') {
      if (p[1] != '\n') return 0;
      p += 2;
      break;
    }
    const char* const nameBegin = p;
    p = Skip(p, end, kToken);
    if (p == nameBegin || p == end || *p != ':') return 0;
    const std::string_view name(nameBegin, static_cast<std::size_t>(p - nameBegin));
    ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* const valueBegin = p;
    p = SkipRange(p, end, 0x20, kText);
    // The line ends here, and the next is no continuation of it.
    if (end - p < 3 || p[0] != '\r' || p[1] != '\n' || p[2] == ' ' || p[2] == '\t') return 0;
    const char* valueEnd = p;
    while (valueEnd > valueBegin && valueEnd[-1] == ' ') --valueEnd;
    p += 2;
    const std::string_view value(valueBegin, static_cast<std::size_t>(valueEnd - valueBegin));
    const Field field = FieldNamed(name);
    switch (field) {
      case Field::TransferEncoding:
      case Field::ProxyConnection:
      case Field::Upgrade:
        return 0;
      case Field::Connection:
        if (value.empty() || !All(value, kToken)) return 0;
        break;
      case Field::ContentLength: {
        if (contentLength || value.empty() || value.size() > 15 || !All(value, kDigit)) return 0;
        std::uint64_t length = 0;
        for (const char digit : value) length = length * 10 + static_cast<std::uint64_t>(digit - '0');
        contentLength = length;
        break;
      }
      default:
        break;
    }
    Take(head, taken, field, value);
  }
  const auto headerBytes = static_cast<std::size_t>(p - begin);
  const std::uint64_t bodyBytes = contentLength.value_or(0);
  if (bodyBytes > bodyLimit || bodyBytes > input.size() - headerBytes) return 0;
  head.body.assign(p, static_cast<std::size_t>(bodyBytes));
  return headerBytes + static_cast<std::size_t>(bodyBytes);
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

void RequestParser::on_field_impl(http::field, string_view nameText, string_view value, error_code&) {
  Take(head_, taken_, FieldNamed(std::string_view(nameText.data(), nameText.size())),
       std::string_view(value.data(), value.size()));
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

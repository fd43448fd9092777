#pragma once
// A quick reader of the JSON texts that are the bulk of large inputs (a seed of a million
// matches): it sends a handler the events the full parser of json_events.h would send, several
// times faster. It reads only well-formed JSON; at anything else (an error, an integer beyond 64
// bits, nesting past the limit, a byte order mark) it stops and says so, and the caller reads the
// text again with the full parser, which gives the answer and the message.

#include "treedb/core/json_events.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace treedb {
namespace plain_json {

// What a byte is inside a JSON string.
enum class InString : unsigned char { Plain, End, Escape, Control, NotAscii };

constexpr std::array<InString, 0x100> kInString = [] {
  std::array<InString, 0x100> table{};
  for (unsigned c = 0; c < 0x20; ++c) table[c] = InString::Control;
  table['"'] = InString::End;
  table['\\'] = InString::Escape;
  for (unsigned c = 0x80; c < 0x100; ++c) table[c] = InString::NotAscii;
  return table;
}();

inline bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline void AppendUtf8(std::uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Sends the events of the whole text to `handler`; false when it stopped before the end
  // (the events sent so far are then of no use).
  template <typename Handler>
  bool Read(Handler& handler) {
    // Per open container: true for an object.
    std::vector<bool> open;
    SkipSpace();
    for (;;) {
      // A value starts here.
      if (at_ == end_) return false;
      switch (*at_) {
        case '{':
          ++at_;
          if (!handler.start_object(static_cast<std::size_t>(-1))) return false;
          SkipSpace();
          if (at_ != end_ && *at_ == '}') {
            ++at_;
            if (!handler.end_object()) return false;
            break;
          }
          open.push_back(true);
          if (!Key(handler)) return false;
          continue;
        case '[':
          ++at_;
          if (!handler.start_array(static_cast<std::size_t>(-1))) return false;
          SkipSpace();
          if (at_ != end_ && *at_ == ']') {
            ++at_;
            if (!handler.end_array()) return false;
            break;
          }
          open.push_back(false);
          continue;
        case '"':
          ++at_;
          if (!String() || !handler.string(text_)) return false;
          break;
        case 't':
          if (!Literal("true") || !handler.boolean(true)) return false;
          break;
        case 'f':
          if (!Literal("false") || !handler.boolean(false)) return false;
          break;
        case 'n':
          if (!Literal("null") || !handler.null()) return false;
          break;
        default:
          if (!Number(handler)) return false;
      }
      // A value ended: what follows closes containers, or starts the next member.
      for (;;) {
        SkipSpace();
        if (open.empty()) return at_ == end_;
        if (at_ == end_) return false;
        const char c = *at_++;
        if (c == ',') {
          if (open.back() && !Key(handler)) return false;
          SkipSpace();
          break;
        }
        if (c != (open.back() ? '}' : ']')) return false;
        if (!(open.back() ? handler.end_object() : handler.end_array())) return false;
        open.pop_back();
      }
    }
  }

 private:
  void SkipSpace() {
    while (at_ != end_ && IsSpace(*at_)) ++at_;
  }

  // An object's member name and its colon.
  template <typename Handler>
  bool Key(Handler& handler) {
    SkipSpace();
    if (at_ == end_ || *at_ != '"') return false;
    ++at_;
    if (!String() || !handler.key(text_)) return false;
    SkipSpace();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    SkipSpace();
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The string after its opening quote, into text_.
  bool String() {
    text_.clear();
    for (;;) {
      const char* plain = at_;
      while (at_ != end_ && kInString[static_cast<unsigned char>(*at_)] == InString::Plain) ++at_;
      text_.append(plain, at_);
      if (at_ == end_) return false;
      switch (kInString[static_cast<unsigned char>(*at_)]) {
        case InString::End:
          ++at_;
          return true;
        case InString::Escape:
          if (!Escape()) return false;
          break;
        case InString::NotAscii:
          if (!Utf8()) return false;
          break;
        default:
          return false;
      }
    }
  }

  bool Escape() {
    if (end_ - at_ < 2) return false;
    const char c = at_[1];
    at_ += 2;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        text_ += c;
        return true;
      case 'b':
        text_ += '\b';
        return true;
      case 'f':
        text_ += '\f';
        return true;
      case 'n':
        text_ += '\n';
        return true;
      case 'r':
        text_ += '\r';
        return true;
      case 't':
        text_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code, text_);
    return true;
  }

  bool Hex4(std::uint32_t& code) {
    if (end_ - at_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // One well-formed UTF-8 sequence (no overlong form, surrogate or code point past U+10FFFF).
  bool Utf8() {
    const auto byte = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(at_[k]); };
    const unsigned char lead = byte(0);
    std::ptrdiff_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end_ - at_ < length || byte(1) < low || byte(1) > high) return false;
    for (std::ptrdiff_t k = 2; k < length; ++k) {
      if ((byte(k) & 0xC0) != 0x80) return false;
    }
    text_.append(at_, static_cast<std::size_t>(length));
    at_ += length;
    return true;
  }

  // A number as the full parser reads it: an integer that fits 64 bits as unsigned, or as
  // signed when negative; one with a fraction or an exponent as a double, with its text.
  template <typename Handler>
  bool Number(Handler& handler) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    const char* digits = at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    const std::size_t integerDigits = static_cast<std::size_t>(at_ - digits);
    bool fraction = false;
    if (at_ != end_ && *at_ == '.') {
      fraction = true;
      ++at_;
      if (!Digits()) return false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      fraction = true;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!Digits()) return false;
    }
    if (!fraction) {
      // Up to 19 digits always fit unsigned, 18 signed; longer ones go to the full parser.
      if (integerDigits > (negative ? 18u : 19u)) return false;
      std::uint64_t number = 0;
      for (const char* c = digits; c != at_; ++c) number = number * 10 + static_cast<std::uint64_t>(*c - '0');
      if (negative) return handler.number_integer(-static_cast<Value::number_integer_t>(number));
      return handler.number_unsigned(number);
    }
    text_.assign(start, at_);
    errno = 0;
    const double number = std::strtod(text_.c_str(), nullptr);
    if (!std::isfinite(number)) return false;
    return handler.number_float(number, text_);
  }

  bool Digits() {
    const char* first = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != first;
  }

  const char* at_;
  const char* end_;
  std::string text_;  // the last string or number text read
};

}  // namespace plain_json

// Sends the events of `text` to `handler` when it is well-formed JSON of the common kinds; false
// when the full parser has to read it (the handler's state is then of no use).
template <typename Handler>
bool ReadPlainJsonEvents(std::string_view text, Handler& handler) {
  return plain_json::Reader(text).Read(handler);
}

}  // namespace treedb

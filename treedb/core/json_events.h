#pragma once
// Reading a JSON text as a stream of parser events, with the checks every reader of a body
// shares: a NUL byte, an integer too large for 64 bits, nesting beyond all reason. A handler
// derives from JsonEventChecks and adds the events it builds something from.

#include "treedb/core/value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace treedb {

// Deepest nesting a parse accepts; far beyond what can be stored, and a bound on every
// recursion over a parsed value.
inline constexpr std::size_t kMaxNesting = 512;

class JsonEventChecks {
 public:
  bool binary(Value::binary_t&) { return Fail("binary values are not JSON"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    return Fail(error.what());
  }
  const std::string& Error() const { return error_; }

 protected:
  // An integer too large for 64 bits reaches the parser's float event; stored so, it would
  // change. False, with the reason, for such a number.
  bool CheckFloat(const std::string& text) {
    if (text.find_first_of(".eE") != std::string::npos) return true;
    return Fail("the integer " + text.substr(0, 40) + " is outside the 64-bit range");
  }
  // False, with the reason, when a container opens inside `open` containers already open.
  bool CheckNesting(std::size_t open) { return open < kMaxNesting || Fail("JSON nested deeper than 512 levels"); }
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

 private:
  std::string error_;
};

// Sends the events of the one whole JSON text in [first, last) to `handler`; throws
// InvalidInput with the parser's message on bad JSON or a failed check. `text` is the same text,
// searched for a NUL byte first: the parser would take one for the end of the text.
template <typename Handler, typename Iterator>
void ParseJsonEvents(std::string_view text, Iterator first, Iterator last, Handler& handler) {
  if (text.find('\0') != std::string_view::npos) throw InvalidInput("invalid JSON: the text holds a NUL byte");
  bool parsed = false;
  try {
    parsed = Value::sax_parse(first, last, &handler);
  } catch (const nlohmann::json::exception& e) {
    throw InvalidInput(std::string("invalid JSON: ") + e.what());
  }
  if (!parsed)
    throw InvalidInput("invalid JSON: " + (handler.Error().empty() ? std::string("parse error") : handler.Error()));
}

template <typename Handler>
void ParseJsonEvents(std::string_view text, Handler& handler) {
  ParseJsonEvents(text, text.begin(), text.end(), handler);
}

}  // namespace treedb

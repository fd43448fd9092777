#pragma once
// The JSON value type of the whole database.
//
// Objects keep the order in which their members were added, so every value the tree hands out
// (a read, a query answer, a change report) lists its children in the database's own order:
// key order for reads, the query's order for queries.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace treedb {

using Value = nlohmann::ordered_json;

// Thrown for a caller's bad input: a malformed path or key, a value that cannot be stored, a
// query that makes no sense. The message is fit to show to whoever sent the input.
class InvalidInput : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses one whole JSON text into a Value; throws InvalidInput with the parser's message on bad
// JSON, on a NUL byte anywhere and on an integer outside the 64-bit range.
Value ParseJson(std::string_view text);

// The JSON text of `value`, byte for byte as Value::dump writes it: the common scalars (integers,
// texts of printable ASCII, true and false) made without the serialiser, which costs more than
// a small write's other work.
std::string JsonText(const Value& value);

}  // namespace treedb

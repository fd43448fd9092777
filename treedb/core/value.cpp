#include "treedb/core/value.h"

#include "treedb/core/json_events.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace treedb {
namespace {

// Builds a Value from parser events. Value's own parser finds each object member by a linear
// search, which makes an object of n members cost n squared; here a large object keeps a map
// of its keys instead. A repeated key keeps its last value, as Value's parser does.
class Builder : public JsonEventChecks {
 public:
  bool null() { return Place(nullptr); }
  bool boolean(bool value) { return Place(value); }
  bool number_integer(Value::number_integer_t value) { return Place(value); }
  bool number_unsigned(Value::number_unsigned_t value) { return Place(value); }
  bool number_float(Value::number_float_t value, const std::string& text) { return CheckFloat(text) && Place(value); }
  bool string(Value::string_t& value) { return Place(std::move(value)); }
  bool start_object(std::size_t) { return Open(Value::object()); }
  bool key(Value::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Value::array()); }
  bool end_array() { return Close(); }

  Value Take() { return std::move(root_); }

 private:
  struct Open_ {
    Value* container;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;  // for large objects
  };

  // Puts a value where the parser is; returns where it went, or nullptr at the top.
  Value* Put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open_& top = stack_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return &top.container->back();
    }
    auto& members = static_cast<Value::object_t::Container&>(top.container->get_ref<Value::object_t&>());
    std::size_t found = members.size();
    if (top.keys) {
      auto it = top.keys->find(key_);
      if (it != top.keys->end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key_) found = i;
      }
    }
    if (found < members.size()) {
      members[found].second = std::move(value);
      return &members[found].second;
    }
    members.emplace_back(key_, std::move(value));
    if (!top.keys && members.size() > 16) {
      top.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) top.keys->emplace(members[i].first, i);
    } else if (top.keys) {
      top.keys->emplace(key_, members.size() - 1);
    }
    return &members.back().second;
  }

  bool Place(Value value) {
    Put(std::move(value));
    return true;
  }

  bool Open(Value container) {
    if (!CheckNesting(stack_.size())) return false;
    // The open container is its parent's last member until it closes, so the pointer holds.
    stack_.push_back(Open_{Put(std::move(container)), nullptr});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Open_> stack_;
  std::string key_;
};

// A text that is only an integer of up to 18 digits, the commonest small body, read without
// the parser's setup; the value the parser gives: unsigned, or signed when negative. Anything
// else (white space, a leading zero, a longer number) is left to the parser.
std::optional<Value> PlainInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18 || (digits.front() == '0' && digits.size() > 1)) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (negative) return Value(-static_cast<std::int64_t>(number));
  return Value(number);
}

}  // namespace

Value ParseJson(std::string_view text) {
  if (auto integer = PlainInteger(text)) return std::move(*integer);
  Builder builder;
  ParseJsonEvents(text, builder);
  return builder.Take();
}

std::string JsonText(const Value& value) {
  char digits[24];
  switch (value.type()) {
    case Value::value_t::number_unsigned:
      return std::string(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr);
    case Value::value_t::number_integer:
      return std::string(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
    case Value::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Value::value_t::string: {
      // Printable ASCII but quotes and backslashes is written as it is between its quotes.
      const auto& text = value.get_ref<const std::string&>();
      if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }))
        break;
      std::string out;
      out.reserve(text.size() + 2);
      out += '"';
      out += text;
      out += '"';
      return out;
    }
    default:
      break;
  }
  return value.dump();
}

}  // namespace treedb

#pragma once
// DataSnapshot: a value read from the database at one path, with its key. The value is a
// text, a number, a boolean or a map from child keys to values; a map keeps its children in
// the order the database sent them (key order for a read, the query's order for a query).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// The JSON value type of the database client; objects keep the order of their members.
using DatabaseJson = nlohmann::ordered_json;

class DataSnapshot {
 public:
  // `value` is never null: an absent value is no snapshot at all (see DatabaseResult).
  DataSnapshot(std::string key, DatabaseJson value) : key_(std::move(key)), value_(std::move(value)) {}

  // The last key of the path that was read; empty for the root.
  const std::string& Key() const { return key_; }

  bool IsText() const { return value_.is_string(); }
  bool IsNumber() const { return value_.is_number(); }
  bool IsBoolean() const { return value_.is_boolean(); }
  bool IsMap() const { return value_.is_object(); }

  // The value as text: a text as it is, anything else as its JSON text (the number 7 gives "7").
  std::string AsText() const;
  // The value when it is a whole number that fits 64 bits; nothing otherwise (a text is not parsed).
  std::optional<std::int64_t> AsInteger() const;

  // Whether a map holds a child under `key`; false for anything that is not a map.
  bool HasChild(const std::string& key) const;
  // The child under `key`, or nothing when there is none or this is not a map.
  std::optional<DataSnapshot> Child(const std::string& key) const;
  // The children of a map in their order; empty for anything else.
  std::vector<DataSnapshot> Children() const;

  const DatabaseJson& Json() const { return value_; }

 private:
  std::string key_;
  DatabaseJson value_;
};

}  // namespace platform

#pragma once
// Entity tags: what a conditional write compares and what every read answer carries.

#include "treedb/core/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace treedb {

// The entity tag of a value: 16 lower-case hexadecimal digits that change whenever the value
// changes (null, the absent value, has a tag too).
std::string ComputeTag(const Value& value);

// Hashes a value's JSON text as a serializer writes it, so that the tag of a large value costs
// no copy of its text: Tag() is then the tag of all that was written.
class TagHasher : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  TagHasher();
  void write_character(char c) override;
  void write_characters(const char* s, std::size_t length) override;
  std::string Tag() const;

 private:
  std::uint64_t hash_;
};

// The tag of the value whose JSON text (as Value::dump writes it) is `json`.
std::string TagOfText(std::string_view json);

}  // namespace treedb

#pragma once
// Entity tags: what a conditional write compares and what every read answer carries.

#include "treedb/core/value.h"

#include <string>
#include <string_view>

namespace treedb {

// The entity tag of a value: 16 lower-case hexadecimal digits that change whenever the value
// changes (null, the absent value, has a tag too).
std::string ComputeTag(const Value& value);

// The tag of the value whose JSON text (as Value::dump writes it) is `json`.
std::string TagOfText(std::string_view json);

}  // namespace treedb

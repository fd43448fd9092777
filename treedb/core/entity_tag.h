#pragma once
// Entity tags: what a conditional write compares and what every read answer carries.

#include "treedb/core/value.h"

#include <string>

namespace treedb {

// The entity tag of a value: 16 lower-case hexadecimal digits that change whenever the value
// changes (null, the absent value, has a tag too).
std::string ComputeTag(const Value& value);

}  // namespace treedb

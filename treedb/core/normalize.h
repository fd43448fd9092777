#pragma once
// Turning any JSON value into the form the tree stores.

#include "treedb/core/path.h"
#include "treedb/core/value.h"

#include <functional>
#include <string>

namespace treedb {

// The stored form of `value` written `depth` keys below the root: arrays become objects keyed
// "0", "1", ...; null children and empty objects are dropped (an absent value is null); object
// members are put in key order. Throws InvalidInput when a key is invalid or when the value
// reaches deeper than 32 keys from the root.
Value Normalize(const Value& value, std::size_t depth);
// The same, taking `value` apart instead of copying it: for a large body, one value at a time.
Value Normalize(Value&& value, std::size_t depth);

// Its refusals, word for word wherever a stored form is made (tree_builder.h makes it from text).
inline constexpr const char* kPathTooDeep = "path deeper than 32 keys";
inline constexpr const char* kValueTooDeep = "value deeper than 32 keys";
inline std::string BadKeyInValue(const std::string& problem) { return "bad key in value: " + problem; }

// Calls `visit` with the full path and value of every scalar in the stored form `value` found
// at `base`, in key order. Visits nothing for null.
void ForEachLeaf(const Path& base, const Value& value, const std::function<void(const Path&, const Value&)>& visit);

// Adds a member to a JSON object without the linear duplicate search of Value's own insert; the
// caller guarantees that `key` is not yet a member.
void AppendMember(Value& object, std::string key, Value member);

}  // namespace treedb

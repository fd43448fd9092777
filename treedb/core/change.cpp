#include "treedb/core/change.h"

#include "treedb/core/key.h"

#include <algorithm>

namespace treedb {

namespace {

// The member `key` of an object, added at its place in key order when missing; `value`
// replaces what it held when `replace`.
Value& SetMemberInKeyOrder(Value& object, const std::string& key, const Value& value, bool replace = true) {
  auto& members = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
  auto at = std::find_if(members.begin(), members.end(),
                         [&](const auto& member) { return CompareKeys(member.first, key) >= 0; });
  if (at != members.end() && at->first == key) {
    if (replace) at->second = value;
    return at->second;
  }
  if (at == members.end()) return members.emplace_back(key, value).second;
  // Members cannot be moved over each other (their keys are const): rebuild the object.
  const auto position = at - members.begin();
  Value rebuilt = Value::object();
  auto& fresh = static_cast<Value::object_t::Container&>(rebuilt.get_ref<Value::object_t&>());
  fresh.reserve(members.size() + 1);
  for (auto& member : members) {
    if (static_cast<std::ptrdiff_t>(fresh.size()) == position) fresh.emplace_back(key, value);
    fresh.emplace_back(member.first, std::move(member.second));
  }
  object = std::move(rebuilt);
  return static_cast<Value::object_t::Container&>(
             object.get_ref<Value::object_t&>())[static_cast<std::size_t>(position)]
      .second;
}

}  // namespace

void ApplyChange(Value& subscribedValue, const Change& change) {
  auto setAt = [&subscribedValue](const Path& path, const Value& value) {
    if (path.empty()) {
      subscribedValue = value;
      return;
    }
    Value* here = &subscribedValue;
    std::vector<Value*> chain;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (!here->is_object()) *here = Value::object();
      chain.push_back(here);
      here = &SetMemberInKeyOrder(*here, path[i], nullptr, false);
    }
    if (!here->is_object()) *here = Value::object();
    chain.push_back(here);
    if (value.is_null()) {
      here->erase(path.back());
    } else {
      SetMemberInKeyOrder(*here, path.back(), value);
    }
    // Parents left empty by a delete are absent, as in the tree.
    for (std::size_t i = chain.size(); i-- > 1;) {
      if (chain[i]->empty()) chain[i - 1]->erase(path[i - 1]);
    }
    if (subscribedValue.is_object() && subscribedValue.empty()) subscribedValue = nullptr;
  };
  if (change.kind == ChangeKind::Put) {
    setAt(change.relativePath, change.data);
    return;
  }
  for (auto it = change.data.begin(); it != change.data.end(); ++it) {
    setAt(Join(change.relativePath, ParsePath(it.key())), it.value());
  }
}

}  // namespace treedb

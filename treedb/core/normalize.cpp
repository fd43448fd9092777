#include "treedb/core/normalize.h"

#include "treedb/core/key.h"

#include <algorithm>

namespace treedb {
namespace {

Value NormalizeBelow(const Value& value, std::size_t depth);

Value NormalizeMembers(std::vector<std::pair<std::string, const Value*>> members, std::size_t depth) {
  if (depth + 1 > kMaxDepth && !members.empty()) throw InvalidInput("value deeper than 32 keys");
  std::vector<std::pair<std::string, Value>> kept;
  kept.reserve(members.size());
  for (auto& [key, member] : members) {
    if (auto problem = KeyProblem(key)) throw InvalidInput("bad key in value: " + *problem);
    Value normalized = NormalizeBelow(*member, depth + 1);
    if (!normalized.is_null()) kept.emplace_back(std::move(key), std::move(normalized));
  }
  if (kept.empty()) return nullptr;
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return CompareKeys(a.first, b.first) < 0; });
  Value object = Value::object();
  for (auto& [key, member] : kept) AppendMember(object, std::move(key), std::move(member));
  return object;
}

Value NormalizeBelow(const Value& value, std::size_t depth) {
  if (value.is_array()) {
    std::vector<std::pair<std::string, const Value*>> members;
    for (std::size_t i = 0; i < value.size(); ++i) members.emplace_back(std::to_string(i), &value[i]);
    return NormalizeMembers(std::move(members), depth);
  }
  if (value.is_object()) {
    std::vector<std::pair<std::string, const Value*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    return NormalizeMembers(std::move(members), depth);
  }
  if (value.is_binary()) throw InvalidInput("binary values cannot be stored");
  return value;
}

void VisitLeaves(Path& path, const Value& value, const std::function<void(const Path&, const Value&)>& visit) {
  if (value.is_null()) return;
  if (!value.is_object()) {
    visit(path, value);
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    path.push_back(it.key());
    VisitLeaves(path, it.value(), visit);
    path.pop_back();
  }
}

}  // namespace

Value Normalize(const Value& value, std::size_t depth) {
  if (depth > kMaxDepth) throw InvalidInput("path deeper than 32 keys");
  return NormalizeBelow(value, depth);
}

void ForEachLeaf(const Path& base, const Value& value, const std::function<void(const Path&, const Value&)>& visit) {
  Path path = base;
  VisitLeaves(path, value, visit);
}

void AppendMember(Value& object, std::string key, Value member) {
  auto& members = object.get_ref<Value::object_t&>();
  using Container = Value::object_t::Container;
  static_cast<Container&>(members).emplace_back(std::move(key), std::move(member));
}

}  // namespace treedb

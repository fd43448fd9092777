/*
 * Rewrites a JSON value into its stored form from the leaves up, and walks such a form leaf by
 * leaf. Normalize checks the starting depth, NormalizeBelow lists the members of an object or
 * array as pairs of key and pointer, and NormalizeMembers recurses into them before deciding what
 * to keep. A member left empty has turned null by then, so its parent can drop it and may become
 * null in turn.
 */
#include "treedb/core/normalize.h"

#include "treedb/core/key.h"

#include <algorithm>

namespace treedb {
namespace {

void NormalizeBelow(Value& value, std::size_t depth);

// Puts the members of an object, or the elements of an array, in their stored form. The
// values are normalised where they lie and moved, never copied: a large body has its value
// built once.
template <typename Members>
void NormalizeMembers(Value& value, Members&& members, std::size_t depth) {
  // At depth kMaxDepth a scalar or an empty container still passes, since only a member would need
  // one more key.
  if (depth + 1 > kMaxDepth && !members.empty()) throw InvalidInput(kValueTooDeep);
  std::vector<std::pair<std::string, Value*>> kept;
  kept.reserve(members.size());
  bool inPlace = value.is_object();  // an object already in key order, none of it absent
  for (auto& [key, member] : members) {
    if (auto problem = KeyProblem(key)) throw InvalidInput(BadKeyInValue(*problem));
    NormalizeBelow(*member, depth + 1);
    if (member->is_null()) {
      inPlace = false;
      continue;
    }
    inPlace = inPlace && (kept.empty() || CompareKeys(kept.back().first, key) < 0);
    kept.emplace_back(std::move(key), member);
  }
  // The keys moved into kept were copies, so an object returned here still has its own. An empty
  // one goes on and becomes null.
  if (inPlace && !kept.empty()) return;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return CompareKeys(a.first, b.first) < 0; });
  Value object = kept.empty() ? Value() : Value::object();
  for (auto& [key, member] : kept) AppendMember(object, std::move(key), std::move(*member));
  // The old value must live until here, because kept points into it.
  value = std::move(object);
}

void NormalizeBelow(Value& value, std::size_t depth) {
  if (value.is_array()) {
    std::vector<std::pair<std::string, Value*>> members;
    // Indexes become keys and gaps remain: [5,null,7] ends as {"0":5,"2":7}.
    for (std::size_t i = 0; i < value.size(); ++i) members.emplace_back(std::to_string(i), &value[i]);
    NormalizeMembers(value, members, depth);
  } else if (value.is_object()) {
    std::vector<std::pair<std::string, Value*>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    NormalizeMembers(value, members, depth);
  } else if (value.is_binary()) {
    throw InvalidInput("binary values cannot be stored");
  }
}

void VisitLeaves(Path& path, const Value& value, const std::function<void(const Path&, const Value&)>& visit) {
  if (value.is_null()) return;
  if (!value.is_object()) {
    visit(path, value);
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    path.push_back(it.key());
    // The whole walk shares one path, so a visitor that wants to keep it must copy it.
    VisitLeaves(path, it.value(), visit);
    path.pop_back();
  }
}

}  // namespace

// The copy is a temporary, which selects the rvalue overload below.
Value Normalize(const Value& value, std::size_t depth) { return Normalize(Value(value), depth); }

Value Normalize(Value&& value, std::size_t depth) {
  if (depth > kMaxDepth) throw InvalidInput(kPathTooDeep);
  NormalizeBelow(value, depth);
  return std::move(value);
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

#include "treedb/core/tree.h"

#include "treedb/core/normalize.h"

#include <algorithm>
#include <set>

namespace treedb {

// Bounds for searching an ordered run of OrderEntry by value alone: a bound sorts before every
// entry of its value (start of the run) or after all of them (end of the run).
struct ValueBound {
  OrderEntry value;
  bool afterEqual = false;
};

struct BoundLess : OrderEntryLess {
  using is_transparent = void;
  using OrderEntryLess::operator();
  bool operator()(const OrderEntry& entry, const ValueBound& bound) const {
    const int c = CompareOrderValues(entry, bound.value);
    return c < 0 || (c == 0 && bound.afterEqual);
  }
  bool operator()(const ValueBound& bound, const OrderEntry& entry) const {
    const int c = CompareOrderValues(bound.value, entry);
    return c < 0 || (c == 0 && !bound.afterEqual);
  }
};

struct ChildIndex {
  Path child;
  std::set<OrderEntry, BoundLess> entries;
};

// A map that takes no memory until it holds something: most nodes are leaves, and a million
// records of three fields are four million nodes.
template <typename Map>
class LazyMap {
 public:
  using const_iterator = typename Map::const_iterator;
  bool empty() const { return !map_ || map_->empty(); }
  std::size_t size() const { return map_ ? map_->size() : 0; }
  std::size_t count(const typename Map::key_type& key) const { return map_ ? map_->count(key) : 0; }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  const_iterator find(const typename Map::key_type& key) const { return Get().find(key); }
  const_iterator lower_bound(const typename Map::key_type& key) const { return Get().lower_bound(key); }
  const_iterator upper_bound(const typename Map::key_type& key) const { return Get().upper_bound(key); }
  typename Map::mapped_type& operator[](const typename Map::key_type& key) { return Make()[key]; }
  template <typename... Arguments>
  void emplace_hint(const_iterator hint, Arguments&&... arguments) {
    // A hint from before the first member points into no map of ours.
    if (!map_) {
      Make().emplace(std::forward<Arguments>(arguments)...);
      return;
    }
    map_->emplace_hint(hint, std::forward<Arguments>(arguments)...);
  }
  void erase(const typename Map::key_type& key) {
    if (!map_) return;
    map_->erase(key);
    if (map_->empty()) map_.reset();
  }

 private:
  const Map& Get() const {
    static const Map none;
    return map_ ? *map_ : none;
  }
  Map& Make() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }
  std::unique_ptr<Map> map_;
};

// A list that takes no memory until it holds something: few nodes are indexed.
template <typename Item>
class LazyList {
 public:
  Item* begin() { return items_ ? items_->data() : nullptr; }
  Item* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const Item* begin() const { return items_ ? items_->data() : nullptr; }
  const Item* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  void push_back(Item item) {
    if (!items_) items_ = std::make_unique<std::vector<Item>>();
    items_->push_back(std::move(item));
  }

 private:
  std::unique_ptr<std::vector<Item>> items_;
};

// A stored node: a scalar leaf, or children in key order (never both). A node with neither is
// absent and is removed from its parent.
struct Tree::Node {
  Value leaf;
  LazyMap<std::map<std::string, std::unique_ptr<Node>, KeyLess>> children;
  LazyList<ChildIndex> indexes;

  bool Absent() const { return leaf.is_null() && children.empty(); }
};

struct Tree::SubscriptionNode {
  std::vector<SubscriptionId> ids;
  std::map<std::string, std::unique_ptr<SubscriptionNode>> children;
};

namespace {

using Node = Tree::Node;

const Node* Child(const Node* node, const std::string& key) {
  if (node == nullptr) return nullptr;
  auto it = node->children.find(key);
  return it == node->children.end() ? nullptr : it->second.get();
}

const Node* Descend(const Node* node, const Path& path) {
  for (const auto& key : path) {
    node = Child(node, key);
    if (node == nullptr) return nullptr;
  }
  return node;
}

Value Materialize(const Node* node) {
  if (node == nullptr || node->Absent()) return nullptr;
  if (node->children.empty()) return node->leaf;
  Value object = Value::object();
  for (const auto& [key, child] : node->children) AppendMember(object, key, Materialize(child.get()));
  return object;
}

// The ordering entry of the child `key` of `node` for an index or query on `child`.
OrderEntry EntryFor(const Node& node, const std::string& key, const Path& child) {
  const Node* target = Descend(Child(&node, key), child);
  OrderEntry entry;
  entry.key = key;
  if (target == nullptr || target->Absent()) return entry;
  if (!target->children.empty()) {
    entry.rank = Rank::Object;
    return entry;
  }
  return MakeOrderEntry(&target->leaf, key);
}

// True when the stored node holds exactly the stored-form value.
bool Equals(const Node* node, const Value& value) {
  if (node == nullptr || node->Absent()) return value.is_null();
  if (node->children.empty()) return !value.is_object() && node->leaf == value;
  if (!value.is_object() || value.size() != node->children.size()) return false;
  auto member = value.begin();
  for (const auto& [key, child] : node->children) {
    if (member.key() != key || !Equals(child.get(), member.value())) return false;
    ++member;
  }
  return true;
}

// The part of a stored-form value found `path` below it (null when absent).
Value Navigate(const Value& value, const Path& path) {
  const Value* here = &value;
  for (const auto& key : path) {
    if (!here->is_object()) return nullptr;
    auto it = here->find(key);
    if (it == here->end()) return nullptr;
    here = &*it;
  }
  return *here;
}

bool PatternMatches(const Path& pattern, const Path& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (pattern[i].front() != '$' && pattern[i] != path[i]) return false;
  }
  return true;
}

std::string RelativeText(const Path& base, const Path& path) { return FormatPath(Relative(base, path)).substr(1); }

ValueBound BoundFor(const Value& value, bool afterEqual) { return ValueBound{MakeOrderEntry(&value, {}), afterEqual}; }

// The keys of the entries in [first, last) that the query's bounds and limit keep, in order.
template <typename Iterator>
std::vector<std::string> SelectKeys(Iterator first, Iterator last, const Query& query) {
  std::vector<std::string> keys;
  if (query.limitToLast) {
    for (auto it = last; it != first && keys.size() < *query.limitToLast;) {
      --it;
      keys.push_back(it->key);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
  }
  for (auto it = first; it != last; ++it) {
    if (query.limitToFirst && keys.size() >= *query.limitToFirst) break;
    keys.push_back(it->key);
  }
  return keys;
}

// Applies the value bounds of a query to an ordered run of entries.
template <typename Range, typename LowerBound, typename UpperBound>
std::vector<std::string> SelectByValue(const Range& range, const Query& query, LowerBound lower, UpperBound upper) {
  if (query.equalTo)
    return SelectKeys(lower(BoundFor(*query.equalTo, false)), upper(BoundFor(*query.equalTo, true)), query);
  if (query.startAt && query.endAt &&
      CompareOrderValues(MakeOrderEntry(&*query.startAt, {}), MakeOrderEntry(&*query.endAt, {})) > 0) {
    return {};
  }
  auto first = query.startAt ? lower(BoundFor(*query.startAt, false)) : range.begin();
  auto last = query.endAt ? upper(BoundFor(*query.endAt, true)) : range.end();
  return SelectKeys(first, last, query);
}

// Key order needs no sorting: the children are kept in it.
std::vector<std::string> SelectByKey(const Node& node, const Query& query) {
  auto text = [](const Value& v) -> const std::string& { return v.get_ref<const std::string&>(); };
  const auto& children = node.children;
  auto first = children.begin();
  auto last = children.end();
  if (query.equalTo) {
    first = children.lower_bound(text(*query.equalTo));
    last = children.upper_bound(text(*query.equalTo));
  } else {
    if (query.startAt && query.endAt && CompareKeys(text(*query.startAt), text(*query.endAt)) > 0) {
      return {};
    }
    if (query.startAt) first = children.lower_bound(text(*query.startAt));
    if (query.endAt) last = children.upper_bound(text(*query.endAt));
  }
  std::vector<std::string> keys;
  if (query.limitToLast) {
    for (auto it = last; it != first && keys.size() < *query.limitToLast;) keys.push_back((--it)->first);
    std::reverse(keys.begin(), keys.end());
    return keys;
  }
  for (auto it = first; it != last && !(query.limitToFirst && keys.size() >= *query.limitToFirst); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

}  // namespace

Tree::Tree(std::vector<IndexDeclaration> indexes)
    : indexDeclarations_(std::move(indexes)), subscriptions_(std::make_unique<SubscriptionNode>()) {
  root_ = EmptyNode({});
}

Tree::~Tree() = default;

std::unique_ptr<Node> Tree::EmptyNode(const Path& path) const {
  auto node = std::make_unique<Node>();
  for (const auto& declared : indexDeclarations_) {
    if (PatternMatches(declared.node, path)) node->indexes.push_back(ChildIndex{declared.child, {}});
  }
  return node;
}

std::unique_ptr<Node> Tree::Build(const Value& value, Path& path) const {
  auto node = EmptyNode(path);
  if (!value.is_object()) {
    node->leaf = value;
    return node;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    path.push_back(it.key());
    node->children.emplace_hint(node->children.end(), it.key(), Build(it.value(), path));
    path.pop_back();
  }
  for (auto& index : node->indexes) {
    for (const auto& entry : node->children) index.entries.insert(EntryFor(*node, entry.first, index.child));
  }
  return node;
}

const Node* Tree::NodeAt(const Path& path) const { return Descend(root_.get(), path); }

Value Tree::Get(const Path& path) const { return Materialize(NodeAt(path)); }

Footprint Tree::FootprintAt(const Path& path) const {
  Footprint footprint;
  const Node* node = root_.get();
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    if (node->children.empty()) {
      if (!node->leaf.is_null()) footprint.scalarAbove = depth;
      return footprint;
    }
    node = Child(node, path[depth]);
    if (node == nullptr) return footprint;
  }
  footprint.scalar = node->children.empty() && !node->leaf.is_null();
  footprint.children = !node->children.empty();
  return footprint;
}

NodeText Tree::Text(const Path& path) const {
  // Small texts cost less to make again than to keep.
  constexpr std::size_t kSmallest = 512;
  constexpr std::size_t kMostBytes = 64 * 1024 * 1024;
  if (auto found = texts_.find(path); found != texts_.end()) return found->second;
  auto json =
      std::make_shared<const SharedText>(Get(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  NodeText text{json, TagOfText(json->text)};
  if (json->text.size() < kSmallest) return text;
  if (textBytes_ + json->text.size() > kMostBytes) {
    texts_.clear();
    textBytes_ = 0;
  }
  textBytes_ += json->text.size();
  texts_.emplace(path, text);
  return text;
}

void Tree::ForgetTexts(const Path& written) {
  if (texts_.empty()) return;
  auto forget = [this](std::map<Path, NodeText>::iterator at) {
    textBytes_ -= at->second.json->text.size();
    return texts_.erase(at);
  };
  Path above;
  for (const auto& key : written) {
    if (auto found = texts_.find(above); found != texts_.end()) forget(found);
    above.push_back(key);
  }
  // The written path and everything below it sort together, from the path itself on.
  for (auto it = texts_.lower_bound(written); it != texts_.end() && IsPrefix(written, it->first);) it = forget(it);
}

std::string Tree::Tag(const Path& path) const { return ComputeTag(Get(path)); }

bool Tree::IsIndexed(const Path& node, const Path& child) const {
  return std::any_of(indexDeclarations_.begin(), indexDeclarations_.end(), [&](const IndexDeclaration& declared) {
    return declared.child == child && PatternMatches(declared.node, node);
  });
}

namespace {

// The keys of the children of `node` (which has children) that `query` selects, in its order.
std::vector<std::string> SelectedChildren(const Node& node, const Query& query) {
  std::vector<std::string> keys;
  if (query.orderBy == OrderBy::Key) {
    keys = SelectByKey(node, query);
  } else {
    const Path& child = query.orderBy == OrderBy::Child ? query.child : Path{};
    const ChildIndex* index = nullptr;
    if (query.orderBy == OrderBy::Child) {
      for (const auto& candidate : node.indexes) {
        if (candidate.child == child) index = &candidate;
      }
    }
    if (index != nullptr) {
      const auto& entries = index->entries;
      keys = SelectByValue(
          entries, query, [&](const ValueBound& b) { return entries.lower_bound(b); },
          [&](const ValueBound& b) { return entries.upper_bound(b); });
    } else {
      std::vector<OrderEntry> entries;
      entries.reserve(node.children.size());
      for (const auto& entry : node.children) entries.push_back(EntryFor(node, entry.first, child));
      std::sort(entries.begin(), entries.end(), OrderEntryLess{});
      keys = SelectByValue(
          entries, query,
          [&](const ValueBound& b) { return std::lower_bound(entries.begin(), entries.end(), b, BoundLess{}); },
          [&](const ValueBound& b) { return std::upper_bound(entries.begin(), entries.end(), b, BoundLess{}); });
    }
  }
  return keys;
}

}  // namespace

Value Tree::Find(const Path& path, const Query& query) const {
  const Node* node = NodeAt(path);
  if (IsPlainRead(query)) return Materialize(node);
  if (node == nullptr || node->children.empty()) return nullptr;
  std::vector<std::string> keys = SelectedChildren(*node, query);
  if (keys.empty()) return nullptr;
  Value answer = Value::object();
  for (auto& key : keys) {
    Value child = Materialize(Child(node, key));
    AppendMember(answer, std::move(key), std::move(child));
  }
  return answer;
}

std::size_t Tree::Count(const Path& path, const Query& query) const {
  const Node* node = NodeAt(path);
  if (node == nullptr || node->children.empty()) return 0;
  return IsPlainRead(query) ? node->children.size() : SelectedChildren(*node, query).size();
}

void Tree::ApplyBelow(Node& node, Path& here, const Write& write) {
  const std::size_t depth = here.size();
  const std::string& key = write.path[depth];
  for (auto& index : node.indexes) {
    if (node.children.count(key) != 0) index.entries.erase(EntryFor(node, key, index.child));
  }
  node.leaf = nullptr;
  here.push_back(key);
  if (depth + 1 == write.path.size()) {
    if (write.value.is_null()) {
      node.children.erase(key);
    } else {
      node.children[key] = Build(write.value, here);
    }
  } else {
    auto& child = node.children[key];
    if (!child) child = EmptyNode(here);
    ApplyBelow(*child, here, write);
    if (child->Absent()) node.children.erase(key);
  }
  here.pop_back();
  if (node.children.count(key) != 0) {
    for (auto& index : node.indexes) index.entries.insert(EntryFor(node, key, index.child));
  }
}

void Tree::Apply(const Write& write) {
  ForgetTexts(write.path);
  Path here;
  if (write.path.empty()) {
    root_ = write.value.is_null() ? EmptyNode(here) : Build(write.value, here);
    return;
  }
  ApplyBelow(*root_, here, write);
}

std::vector<Change> Tree::CollectChanges(const std::optional<Path>& patchBase, const std::vector<Write>& writes) const {
  // Every subscribed path at, above or below a written path, each visited once.
  std::map<Path, const SubscriptionNode*> affected;
  for (const auto& write : writes) {
    const SubscriptionNode* node = subscriptions_.get();
    Path path;
    if (!node->ids.empty()) affected.emplace(path, node);
    for (const auto& key : write.path) {
      auto it = node->children.find(key);
      if (it == node->children.end()) {
        node = nullptr;
        break;
      }
      node = it->second.get();
      path.push_back(key);
      if (!node->ids.empty()) affected.emplace(path, node);
    }
    if (node == nullptr) continue;
    std::vector<std::pair<Path, const SubscriptionNode*>> stack{{path, node}};
    while (!stack.empty()) {
      auto [below, sub] = std::move(stack.back());
      stack.pop_back();
      if (!sub->ids.empty()) affected.emplace(below, sub);
      for (const auto& [key, child] : sub->children) {
        Path next = below;
        next.push_back(key);
        stack.emplace_back(std::move(next), child.get());
      }
    }
  }

  std::vector<Change> changes;
  for (const auto& [path, sub] : affected) {
    Change change;
    change.subscribedPath = path;
    change.subscribers = sub->ids;
    const Write* above = nullptr;
    std::vector<const Write*> changedBelow;
    for (const auto& write : writes) {
      if (IsPrefix(write.path, path)) {
        above = &write;
      } else if (IsPrefix(path, write.path) && !Equals(NodeAt(write.path), write.value)) {
        changedBelow.push_back(&write);
      }
    }
    if (above != nullptr) {
      Value now = Navigate(above->value, Relative(above->path, path));
      if (Equals(NodeAt(path), now)) continue;
      change.data = std::move(now);
    } else if (changedBelow.empty()) {
      continue;
    } else if (!patchBase) {
      change.relativePath = Relative(path, changedBelow.front()->path);
      change.data = changedBelow.front()->value;
    } else {
      const Path base = IsPrefix(path, *patchBase) ? *patchBase : path;
      change.kind = ChangeKind::Patch;
      change.relativePath = Relative(path, base);
      change.data = Value::object();
      for (const Write* write : changedBelow) {
        AppendMember(change.data, RelativeText(base, write->path), write->value);
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

WriteResult Tree::Set(const Path& path, const Value& value) {
  std::vector<Write> writes{{path, Normalize(value, path.size())}};
  WriteResult result;
  result.changes = CollectChanges(std::nullopt, writes);
  Apply(writes.front());
  result.written = std::move(writes.front().value);
  return result;
}

WriteResult Tree::Delete(const Path& path) { return Set(path, nullptr); }

WriteResult Tree::Update(const Path& path, const Value& children) {
  if (!children.is_object()) throw InvalidInput("an update must be a JSON object");
  std::vector<Write> writes;
  for (auto it = children.begin(); it != children.end(); ++it) {
    Path relative = ParsePath(it.key());
    if (relative.empty()) throw InvalidInput("an update names an empty path");
    Path full = Join(path, relative);
    if (full.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
    writes.push_back(Write{std::move(full), Normalize(it.value(), path.size() + relative.size())});
  }
  std::sort(writes.begin(), writes.end(), [](const Write& a, const Write& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < writes.size(); ++i) {
    if (IsPrefix(writes[i - 1].path, writes[i].path)) {
      throw InvalidInput("update paths overlap: " + FormatPath(writes[i - 1].path) + " and " +
                         FormatPath(writes[i].path));
    }
  }
  WriteResult result;
  result.changes = CollectChanges(path, writes);
  result.written = Value::object();
  for (const auto& write : writes) {
    Apply(write);
    AppendMember(result.written, RelativeText(path, write.path), write.value);
  }
  return result;
}

ConditionalResult Tree::SetIfTag(const Path& path, const Value& value, std::string_view tag) {
  ConditionalResult outcome;
  Value current = Get(path);
  if (ComputeTag(current) == tag) {
    outcome.result = Set(path, value);
    outcome.written = true;
    current = Get(path);
  }
  outcome.tag = ComputeTag(current);
  outcome.current = std::move(current);
  return outcome;
}

SubscriptionId Tree::Subscribe(const Path& path) {
  SubscriptionNode* node = subscriptions_.get();
  for (const auto& key : path) {
    auto& child = node->children[key];
    if (!child) child = std::make_unique<SubscriptionNode>();
    node = child.get();
  }
  const SubscriptionId id = nextSubscription_++;
  node->ids.push_back(id);
  subscriptionPaths_.emplace(id, path);
  return id;
}

void Tree::Unsubscribe(SubscriptionId id) {
  auto found = subscriptionPaths_.find(id);
  if (found == subscriptionPaths_.end()) return;
  const Path path = std::move(found->second);
  subscriptionPaths_.erase(found);
  std::vector<SubscriptionNode*> chain{subscriptions_.get()};
  for (const auto& key : path) chain.push_back(chain.back()->children.at(key).get());
  auto& ids = chain.back()->ids;
  ids.erase(std::find(ids.begin(), ids.end(), id));
  for (std::size_t i = path.size(); i > 0; --i) {
    SubscriptionNode* node = chain[i];
    if (!node->ids.empty() || !node->children.empty()) break;
    chain[i - 1]->children.erase(path[i - 1]);
  }
}

}  // namespace treedb

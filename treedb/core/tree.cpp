/*
 * Keeps the JSON tree: reads walk down from the root and copy out values, texts or tags, and
 * writes replace a scalar or a subtree. A write first gets its value into stored form, then
 * CollectChanges compares it with the tree as it still is to find what subscribers must hear, and
 * only then does Apply change the nodes. Along the written path Apply also drops cached texts,
 * brings index entries up to date and removes nodes left empty. Scalar children of a node without
 * indexes may be packed inside it, so the code handles both forms.
 */
#include "treedb/core/tree.h"

#include "treedb/core/normalize.h"
#include "treedb/core/stored_view.h"
#include "treedb/core/tree_builder.h"
#include "treedb/core/tree_node.h"

#include <algorithm>

namespace treedb {

// Subscriptions form a tree of their own, keyed like the data, so a write finds its subscribers by
// walking its path. Unsubscribe prunes the branches that no id needs any more.
struct Tree::SubscriptionNode {
  std::vector<SubscriptionId> ids;
  std::map<std::string, std::unique_ptr<SubscriptionNode>> children;
};

namespace {

using Node = Tree::Node;
using NodeRef = Tree::NodeRef;

// True when the stored node holds exactly the stored-form value.
bool Equals(NodeRef ref, const Value& value) {
  if (ref.Absent()) return value.is_null();
  if (const Scalar* leaf = ref.Leaf()) return !value.is_object() && *leaf == value;
  // Equal counts let the two walks below run in step: both go in key order, and `member` cannot
  // pass the end.
  if (!value.is_object() || value.size() != ref.node->ChildCount()) return false;
  auto member = value.begin();
  bool same = true;
  ForEachChild(*ref.node, [&](std::string_view key, NodeRef child) {
    same = same && member.key() == key && Equals(child, member.value());
    ++member;
  });
  return same;
}

bool SameScalars(const Scalar& a, const Scalar& b) {
  // Texts are compared in place, without making a Value of them; the rest compare as JSON, so a
  // signed 2 equals a fraction 2.0.
  if (a.kind() == Scalar::Kind::Text || b.kind() == Scalar::Kind::Text) {
    return a.kind() == b.kind() && a.text() == b.text();
  }
  return a == b.ToValue();
}

// True when two nodes hold the same value.
bool SameNodes(NodeRef a, NodeRef b) {
  if (a.Absent() || b.Absent()) return a.Absent() && b.Absent();
  const Scalar* leafA = a.Leaf();
  const Scalar* leafB = b.Leaf();
  if (leafA != nullptr || leafB != nullptr) return leafA != nullptr && leafB != nullptr && SameScalars(*leafA, *leafB);
  if (a.node->ChildCount() != b.node->ChildCount()) return false;
  std::vector<std::pair<std::string_view, NodeRef>> children;
  children.reserve(b.node->ChildCount());
  ForEachChild(*b.node, [&](std::string_view key, NodeRef child) { children.emplace_back(key, child); });
  auto other = children.begin();
  bool same = true;
  ForEachChild(*a.node, [&](std::string_view key, NodeRef child) {
    same = same && key == other->first && SameNodes(child, other->second);
    ++other;
  });
  return same;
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

// A pattern key starting with '$' stands for any one key: rooms/$id matches rooms/a but neither
// rooms nor rooms/a/x. front() needs every pattern key to be non-empty.
bool PatternMatches(const Path& pattern, const Path& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (pattern[i].front() != '$' && pattern[i] != path[i]) return false;
  }
  return true;
}

std::string RelativeText(const Path& base, const Path& path) { return FormatPath(Relative(base, path)).substr(1); }

// A query's bound as a scalar, kept while the query runs.
struct QueryBound {
  explicit QueryBound(const Value& value) : scalar(value.is_primitive() ? Scalar(value) : Scalar()) {}
  // The bound points at `scalar`, so this object must outlive every search made with it.
  ValueBound Bound(bool afterEqual) const { return ValueBound{OrderEntry(&scalar, {}), afterEqual}; }
  Scalar scalar;
};

// The keys of the entries in [first, last) that the query's bounds and limit keep, in order.
template <typename Iterator>
std::vector<std::string> SelectKeys(Iterator first, Iterator last, const Query& query) {
  std::vector<std::string> keys;
  if (query.limitToLast) {
    // Walks back from the end so that only the wanted entries are touched: of a, b, c, d with a
    // limit of 2 it takes d, c, and the reversal gives c, d.
    for (auto it = last; it != first && keys.size() < *query.limitToLast;) {
      --it;
      keys.emplace_back(it->key());
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
  }
  for (auto it = first; it != last; ++it) {
    if (query.limitToFirst && keys.size() >= *query.limitToFirst) break;
    keys.emplace_back(it->key());
  }
  return keys;
}

// Applies the value bounds of a query to an ordered run of entries.
template <typename Range, typename LowerBound, typename UpperBound>
std::vector<std::string> SelectByValue(const Range& range, const Query& query, LowerBound lower, UpperBound upper) {
  if (query.equalTo) {
    const QueryBound equal(*query.equalTo);
    return SelectKeys(lower(equal.Bound(false)), upper(equal.Bound(true)), query);
  }
  const std::optional<QueryBound> start = query.startAt ? std::optional<QueryBound>(*query.startAt) : std::nullopt;
  const std::optional<QueryBound> end = query.endAt ? std::optional<QueryBound>(*query.endAt) : std::nullopt;
  // With startAt 5 and endAt 3, `first` could lie past `last`, and SelectKeys, which stops only
  // where the two meet or at a limit, would run off the end.
  if (start && end && CompareOrderValues(start->Bound(false).value, end->Bound(false).value) > 0) return {};
  auto first = start ? lower(start->Bound(false)) : range.begin();
  auto last = end ? upper(end->Bound(true)) : range.end();
  return SelectKeys(first, last, query);
}

// Key order needs no sorting: the children are kept in it, as nodes or packed.
template <typename Children, typename KeyOf>
std::vector<std::string> SelectByKey(const Children& children, const Query& query, KeyOf keyOf) {
  auto text = [](const Value& v) -> const std::string& { return v.get_ref<const std::string&>(); };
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
    for (auto it = last; it != first && keys.size() < *query.limitToLast;) keys.emplace_back(keyOf(*--it));
    std::reverse(keys.begin(), keys.end());
    return keys;
  }
  for (auto it = first; it != last && !(query.limitToFirst && keys.size() >= *query.limitToFirst); ++it) {
    keys.emplace_back(keyOf(*it));
  }
  return keys;
}

std::vector<std::string> SelectByKey(const Node& node, const Query& query) {
  if (!node.packed.empty()) {
    return SelectByKey(node.packed, query, [](const PackedChild& child) { return child.key.text(); });
  }
  return SelectByKey(node.children, query, [](const auto& child) -> const std::string& { return child.first; });
}

}  // namespace

Tree::Tree(std::vector<IndexDeclaration> indexes)
    : indexDeclarations_(std::move(indexes)), subscriptions_(std::make_unique<SubscriptionNode>()) {
  // The root gets the indexes declared for the empty path. It exists even when nothing is stored,
  // so walks can start from it without a test.
  root_ = EmptyNode({});
}

// Defined here because the owned SubscriptionNode is a complete type only in this file.
Tree::~Tree() = default;

std::unique_ptr<Node> Tree::EmptyNode(const Path& path) const {
  auto node = std::make_unique<Node>();
  for (const auto& declared : indexDeclarations_) {
    if (PatternMatches(declared.node, path)) node->indexes.push_back(ChildIndex{declared.child, {}});
  }
  return node;
}

// `path` is where the node will stand, needed to match the index declarations. It grows and
// shrinks with the recursion and is back to its first state on return.
std::unique_ptr<Node> Tree::Build(const Value& value, Path& path) const {
  auto node = EmptyNode(path);
  if (!value.is_object()) {
    node->leaf = Scalar(value);
    return node;
  }
  const bool scalarsOnly = std::none_of(value.begin(), value.end(), [](const Value& v) { return v.is_object(); });
  // Packed only when no index is kept here, no child is an object and the count is within
  // kMostPacked; otherwise even the scalars get a node each.
  if (node->indexes.empty() && scalarsOnly && value.size() <= PackedChildren::kMostPacked) {
    std::vector<PackedChild> children;
    children.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
      children.push_back(PackedChild{Scalar::OfText(it.key()), Scalar(it.value())});
    }
    node->packed.Assign(std::move(children));
    return node;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    path.push_back(it.key());
    node->children.emplace_hint(node->children.end(), it.key(), Build(it.value(), path));
    path.pop_back();
  }
  FillIndexes(*node);
  return node;
}

// Like Build, but leaves `value` null, and may free each part as soon as its nodes exist, so that
// a large import is not held twice in full. `partFreed` may be empty.
std::unique_ptr<Node> Tree::BuildTaking(Value& value, Path& path, const std::function<void()>& partFreed) const {
  // A value of a few large parts (an import of whole collections) is freed part by part. One of
  // many small parts is freed at once after: freeing each small part as its node is made leaves
  // holes between the nodes too small for the allocator ever to give back.
  constexpr std::size_t kMostParts = 64;
  if (!value.is_object() || value.size() > kMostParts ||
      std::none_of(value.begin(), value.end(), [](const Value& v) { return v.is_object(); })) {
    auto node = Build(value, path);
    value = nullptr;
    return node;
  }
  auto node = EmptyNode(path);
  for (auto it = value.begin(); it != value.end(); ++it) {
    path.push_back(it.key());
    node->children.emplace_hint(node->children.end(), it.key(), Build(it.value(), path));
    path.pop_back();
    it.value() = nullptr;
    if (partFreed) partFreed();
  }
  value = nullptr;
  FillIndexes(*node);
  return node;
}

void Tree::Unpack(Node& node, Path& here) const {
  if (node.packed.empty()) return;
  for (auto& child : node.packed.Take()) {
    // EmptyNode needs the child's own path, since an index may be declared for that place as well.
    here.emplace_back(child.key.text());
    auto built = EmptyNode(here);
    built->leaf = std::move(child.value);
    node.children.emplace_hint(node.children.end(), here.back(), std::move(built));
    here.pop_back();
  }
}

Tree::NodeRef Tree::NodeAt(const Path& path) const { return Descend(NodeRef{root_.get()}, path); }

Value Tree::Get(const Path& path) const { return Materialize(NodeAt(path)); }

StoredView Tree::ViewAt(const Path& path) const { return StoredView(NodeAt(path)); }

Footprint Tree::FootprintAt(const Path& path) const {
  const Node* in = nullptr;
  return Locate(Write{path, Value()}, in);
}

// Reports what the write would replace: the depth of a scalar standing above the path, or whether
// the place itself holds a scalar or children. For a/b/c with a scalar at a/b, scalarAbove is 2.
// `in` is set when the write can be done as one packed scalar in its parent, and is null
// otherwise.
Footprint Tree::Locate(const Write& write, const Node*& in) const {
  const Path& path = write.path;
  Footprint footprint;
  in = nullptr;
  NodeRef node{root_.get()};
  // Whether every node above the last one keeps nothing that the write would change there.
  bool untouched = true;
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    if (node.Leaf() != nullptr) {
      footprint.scalarAbove = depth;
      return footprint;
    }
    const bool last = depth + 1 == path.size();
    // The same test as ApplyBelow's for setting a packed scalar in place.
    if (last && untouched && node.node->indexes.empty() && node.node->children.empty() && write.IsScalar() &&
        !write.IsDeletion() &&
        (node.node->packed.size() < PackedChildren::kMostPacked || node.node->packed.Find(path[depth]) != nullptr)) {
      in = node.node;
    }
    // An index on a node of the path may order by something further down, so its entry could need
    // changing; the in-place way is then ruled out for the steps below.
    untouched = untouched && node.node->indexes.empty();
    node = Child(node, path[depth]);
    if (node.Absent()) {
      if (!last) in = nullptr;
      return footprint;
    }
  }
  footprint.scalar = node.Leaf() != nullptr;
  footprint.children = node.node != nullptr && node.node->HasChildren();
  return footprint;
}

// Though const, this fills the cache, so two calls must not run at once.
NodeText Tree::Text(const Path& path) const {
  // Small texts cost less to make again than to keep.
  constexpr std::size_t kSmallest = 512;
  constexpr std::size_t kMostBytes = 64 * 1024 * 1024;
  if (auto found = texts_.find(path); found != texts_.end()) return found->second;
  auto json = std::make_shared<const SharedText>(JsonOf(NodeAt(path)));
  NodeText text{json, TagOfText(json->text)};
  if (json->text.size() < kSmallest) return text;
  // The whole cache goes when the new text would pass the limit: with 60 MiB held, a text of 5 MiB
  // leaves just its own 5 MiB. Callers still holding a dropped text keep it alive through their
  // shared pointer.
  if (textBytes_ + json->text.size() > kMostBytes) {
    texts_.clear();
    textBytes_ = 0;
  }
  textBytes_ += json->text.size();
  texts_.emplace(path, text);
  return text;
}

// A write changes the text of its path, of each node above and of everything below, but not of
// siblings: writing a/b forgets the root, a, a/b and a/b/c and keeps a/x.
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

std::string Tree::Tag(const Path& path) const { return TagOf(NodeAt(path)); }

std::optional<std::string_view> Tree::TextAt(const Path& path) const {
  const Scalar* leaf = NodeAt(path).Leaf();
  if (leaf == nullptr || leaf->kind() != Scalar::Kind::Text) return std::nullopt;
  // The view points into the stored scalar, so it is good only until the next write.
  return leaf->text();
}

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
    // For $value the path is empty, which orders each child by its own value; that case is always
    // sorted below, since an index is looked up only for a named child.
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
      // The children are sorted for this query alone, and binary searches stand in for the index's
      // own lookups.
      const std::vector<OrderEntry> entries = SortedEntries(node, child);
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
  const NodeRef ref = NodeAt(path);
  if (IsPlainRead(query)) return Materialize(ref);
  if (ref.node == nullptr || !ref.node->HasChildren()) return nullptr;
  std::vector<std::string> keys = SelectedChildren(*ref.node, query);
  if (keys.empty()) return nullptr;
  Value answer = Value::object();
  for (auto& key : keys) {
    // The child is read while `key` still holds its text; the next line moves it away.
    Value child = Materialize(Child(ref, key));
    AppendMember(answer, std::move(key), std::move(child));
  }
  return answer;
}

std::size_t Tree::Count(const Path& path, const Query& query) const {
  const NodeRef ref = NodeAt(path);
  if (ref.node == nullptr || !ref.node->HasChildren()) return 0;
  return IsPlainRead(query) ? ref.node->ChildCount() : SelectedChildren(*ref.node, query).size();
}

// Takes one step of the path: `node` stands `depth` keys down, and its child `key` is written
// directly at the last key and by recursion before it. `write.path` must be longer than `depth`,
// which Apply ensures by handling the root itself. `here` is scratch space that pathTo refills
// from the written path.
void Tree::ApplyBelow(Node& node, std::size_t depth, Path& here, const Write& write, const NodeBuilder& build) {
  const std::string& key = write.path[depth];
  // The path of this node or of one below it, made only where a node is made or unpacked: most
  // small writes change a scalar in place and need none.
  const auto pathTo = [&](std::size_t length) -> Path& {
    here.assign(write.path.begin(), write.path.begin() + static_cast<std::ptrdiff_t>(length));
    return here;
  };
  // A scalar here gives way to the children written below it.
  node.leaf = Scalar();
  const bool last = depth + 1 == write.path.size();
  // Scalar children stay packed while the node holds nothing else and has room.
  if (node.indexes.empty() && node.children.empty()) {
    if (write.IsDeletion()) {
      node.packed.Erase(key);  // a deletion below a scalar takes the scalar too
      return;
    }
    // A full node still takes a new value for a key it has; a new key falls through and gets the
    // node unpacked.
    if (last && write.IsScalar() &&
        (node.packed.size() < PackedChildren::kMostPacked || node.packed.Find(key) != nullptr)) {
      node.packed.Set(key, Scalar(write.value));
      return;
    }
  }
  if (!node.packed.empty()) Unpack(node, pathTo(depth));
  // An indexed node's entry of the child goes while the child changes (a lookup only then).
  const bool indexed = !node.indexes.empty();
  auto stored = indexed ? node.children.find(key) : node.children.end();
  if (stored != node.children.end()) {
    for (auto& index : node.indexes) {
      // The entry is found by working it out again from the child, so this has to happen while the
      // child still holds its old value.
      index.entries.erase(EntryFor(stored->first, NodeRef{stored->second.get()}, index.child));
    }
  }
  if (last) {
    if (write.IsDeletion()) {
      node.children.erase(key);
    } else {
      node.children[key] = build(pathTo(depth + 1));
    }
  } else {
    auto& child = node.children[key];
    // Missing nodes are made on the way down, for a deletion too; the check after the recursion
    // removes those that end up empty.
    if (!child) child = EmptyNode(pathTo(depth + 1));
    ApplyBelow(*child, depth + 1, here, write, build);
    if (child->Absent()) node.children.erase(key);
  }
  if (!indexed) return;
  // Searched again, since the child may be new, replaced or gone; one that is gone gets no entry.
  stored = node.children.find(key);
  if (stored != node.children.end()) {
    for (auto& index : node.indexes) {
      index.entries.insert(EntryFor(stored->first, NodeRef{stored->second.get()}, index.child));
    }
  }
}

void Tree::Apply(const Write& write, const NodeBuilder& build) {
  ForgetTexts(write.path);
  Path here;
  if (write.path.empty()) {
    // A deleted root becomes an empty node and not a null pointer, and so keeps its declared
    // indexes.
    root_ = write.IsDeletion() ? EmptyNode(here) : build(here);
    return;
  }
  ApplyBelow(*root_, 0, here, write, build);
}

// Must run before the writes are applied, because it compares the tree's present nodes with the
// values to come. Without `patchBase` it expects a single write; with it, the writes are one
// update and may be joined in a patch. Changes come out in path order, and a subscriber whose data
// stays equal gets none.
std::vector<Change> Tree::CollectChanges(const std::optional<Path>& patchBase, std::span<const Write> writes) const {
  // Every subscribed path at, above or below a written path, each visited once.
  std::map<Path, const SubscriptionNode*> affected;
  for (const auto& write : writes) {
    const SubscriptionNode* node = subscriptions_.get();
    Path path;
    if (!node->ids.empty()) affected.emplace(path, node);
    for (const auto& key : write.path) {
      auto it = node->children.find(key);
      if (it == node->children.end()) {
        // Nobody subscribes at or below the written path; the subscribers found above it stay in
        // `affected`.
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

  const auto holds = [](NodeRef stored, const Write& write) {
    return write.built != nullptr ? SameNodes(stored, NodeRef{write.built}) : Equals(stored, write.value);
  };
  std::vector<Change> changes;
  for (const auto& [path, sub] : affected) {
    Change change;
    change.subscribedPath = path;
    change.subscribers = sub->ids;
    const Write* above = nullptr;
    std::vector<const Write*> changedBelow;
    for (const auto& write : writes) {
      // This write covers the subscribed place whole, so the new data is the part of the written
      // value found there. Update refuses overlapping paths, so at most one write can do this.
      if (IsPrefix(write.path, path)) {
        above = &write;
      } else if (IsPrefix(path, write.path) && !holds(NodeAt(write.path), write)) {
        changedBelow.push_back(&write);
      }
    }
    if (above != nullptr && above->built != nullptr) {
      const NodeRef now = Descend(NodeRef{above->built}, Relative(above->path, path));
      if (SameNodes(NodeAt(path), now)) continue;
      change.data = Materialize(now);
    } else if (above != nullptr) {
      Value now = Navigate(above->value, Relative(above->path, path));
      if (Equals(NodeAt(path), now)) continue;
      change.data = std::move(now);
    } else if (changedBelow.empty()) {
      continue;
    } else if (!patchBase) {
      change.relativePath = Relative(path, changedBelow.front()->path);
      const Write& below = *changedBelow.front();
      change.data = below.built != nullptr ? Materialize(NodeRef{below.built}) : below.value;
    } else {
      // The base is the deeper of the two paths. An update at a with b/c = 1 reaches a subscriber
      // of the root as relative path a with {"b/c": 1}, and one of a/b as an empty relative path
      // with {"c": 1}.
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

Tree::PreparedSet::PreparedSet() = default;
Tree::PreparedSet::~PreparedSet() = default;
Tree::PreparedSet::PreparedSet(PreparedSet&& other) noexcept = default;
Tree::PreparedSet& Tree::PreparedSet::operator=(PreparedSet&& other) noexcept = default;

WriteResult Tree::Set(const Path& path, const Value& value) { return Set(path, Value(value)); }

WriteResult Tree::Set(const Path& path, Value&& value) {
  PreparedSet prepared = PrepareSet(path, std::move(value));
  if (prepared.in != nullptr) {
    SetInPlace(prepared);
    return WriteResult{std::move(prepared.value), std::move(prepared.changes)};
  }
  Write write{std::move(prepared.path), std::move(prepared.value)};
  // Build and not BuildTaking, because the written value is handed back in the result.
  Apply(write, [&](Path& here) { return Build(write.value, here); });
  return WriteResult{std::move(write.value), std::move(prepared.changes)};
}

// Works out what a set needs without changing the tree. The result holds for the tree as it is
// now, so no other write may come before it is applied. Normalize is given the path's length
// because the depth limit counts the keys of the path and those inside the value together.
Tree::PreparedSet Tree::PrepareSet(const Path& path, Value&& value) const {
  Write write{path, Normalize(std::move(value), path.size())};
  PreparedSet prepared;
  prepared.changes = CollectChanges(std::nullopt, {&write, 1});
  prepared.before = Locate(write, prepared.in);
  prepared.path = std::move(write.path);
  prepared.value = std::move(write.value);
  return prepared;
}

Tree::PreparedSet Tree::PrepareBuiltSet(const Path& path, BuiltValue&& value) const {
  if (!value.IsObject()) return PrepareSet(path, value.ToValue());
  PreparedSet prepared;
  prepared.path = path;
  prepared.built = std::move(value.root_);
  Path here = path;
  // Nodes that need indexes are unpacked now; the indexes are filled only when ApplySet puts the
  // nodes into the tree.
  UnpackIndexed(*prepared.built, here);
  const Write write{path, Value(), prepared.built.get()};
  prepared.changes = CollectChanges(std::nullopt, {&write, 1});
  prepared.before = Locate(write, prepared.in);
  return prepared;
}

// The first answer says whether an index is declared for `here` itself, the second whether one is
// declared deeper. With one on rooms/$id, rooms gives false and true, and rooms/a gives true and
// false. The second lets callers skip subtrees that need no indexes.
std::pair<bool, bool> Tree::IndexesAtAndBelow(const Path& here) const {
  bool at = false;
  bool below = false;
  for (const auto& declared : indexDeclarations_) {
    // Also keeps std::equal from reading past the end of a shorter pattern.
    if (declared.node.size() < here.size()) continue;
    const bool prefix = std::equal(
        here.begin(), here.end(), declared.node.begin(),
        [](const std::string& key, const std::string& pattern) { return pattern.front() == '$' || pattern == key; });
    if (prefix) (declared.node.size() == here.size() ? at : below) = true;
  }
  return {at, below};
}

void Tree::AddIndexes(Node& node, Path& here) const {
  UnpackIndexed(node, here);
  FillBuiltIndexes(node, here);
}

void Tree::UnpackIndexed(Node& node, Path& here) const {
  const auto [at, below] = IndexesAtAndBelow(here);
  // A node that Unpack made has its indexes already, and no children.
  if (at && node.indexes.empty()) Unpack(node, here);
  if (!below) return;
  for (const auto& [key, child] : node.children) {
    here.push_back(key);
    UnpackIndexed(*child, here);
    here.pop_back();
  }
}

void Tree::FillBuiltIndexes(Node& node, Path& here) const {
  auto [at, below] = IndexesAtAndBelow(here);
  at = at && node.indexes.empty();
  if (below) {
    for (const auto& [key, child] : node.children) {
      here.push_back(key);
      FillBuiltIndexes(*child, here);
      here.pop_back();
    }
  }
  if (!at) return;
  // Filled after the nodes below, whose scalars the entries point at, have their final places.
  for (const auto& declared : indexDeclarations_) {
    if (PatternMatches(declared.node, here)) node.indexes.push_back(ChildIndex{declared.child, {}});
  }
  FillIndexes(node);
}

void Tree::SetInPlace(const PreparedSet& prepared) {
  // Only cached texts need care here: Locate sets `in` only when no node on the way has indexes.
  ForgetTexts(prepared.path);
  // The node is the tree's own, found by PrepareSet with no write since.
  const_cast<Node*>(prepared.in)->packed.Set(prepared.path.back(), Scalar(prepared.value));
}

// Finishes a prepared set in one of three ways: a packed scalar set in place, built nodes taken
// over as they are, or nodes made from the value while it is freed.
void Tree::ApplySet(PreparedSet&& prepared, const std::function<void()>& partFreed) {
  if (prepared.in != nullptr) {
    SetInPlace(prepared);
    return;
  }
  if (prepared.built) {
    Write write{std::move(prepared.path), Value(), prepared.built.get()};
    Apply(write, [&](Path& here) {
      AddIndexes(*prepared.built, here);
      return std::move(prepared.built);
    });
    return;
  }
  // The builder empties the value that Apply sees as const. That works because the write is asked
  // whether it is a deletion or a scalar before the builder runs, and its value is not looked at
  // afterwards.
  struct Taking {
    Write write;
    const std::function<void()>& partFreed;
  } taking{{std::move(prepared.path), std::move(prepared.value)}, partFreed};
  // One reference besides `this`: small enough for the builder to hold without an allocation.
  Apply(taking.write, [this, &taking](Path& here) { return BuildTaking(taking.write.value, here, taking.partFreed); });
}

WriteResult Tree::Delete(const Path& path) { return Set(path, nullptr); }

// Nothing is written until each path and value has passed its checks, so a throw from them leaves
// the tree as it was.
WriteResult Tree::Update(const Path& path, const Value& children) {
  if (!children.is_object()) throw InvalidInput("an update must be a JSON object");
  std::vector<Write> writes;
  for (auto it = children.begin(); it != children.end(); ++it) {
    Path relative = ParsePath(it.key());
    if (relative.empty()) throw InvalidInput("an update names an empty path");
    Path full = Join(path, relative);
    // ParsePath limits only the part named in the update: 20 keys below a path of 20 pass there
    // and fail here at 40.
    if (full.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
    writes.push_back(Write{std::move(full), Normalize(it.value(), path.size() + relative.size())});
  }
  // Once sorted, a path that is a prefix of others stands directly before one of them, so
  // comparing neighbours finds every overlap. Two spellings of one path, such as a/b and a//b, are
  // caught as well.
  std::sort(writes.begin(), writes.end(), [](const Write& a, const Write& b) { return a.path < b.path; });
  for (std::size_t i = 1; i < writes.size(); ++i) {
    if (IsPrefix(writes[i - 1].path, writes[i].path)) {
      throw InvalidInput("update paths overlap: " + FormatPath(writes[i - 1].path) + " and " +
                         FormatPath(writes[i].path));
    }
  }
  WriteResult result;
  // Collected for all the writes before the first is applied, since the comparison needs the old
  // tree.
  result.changes = CollectChanges(path, writes);
  result.written = Value::object();
  for (const auto& write : writes) {
    Apply(write, [&](Path& here) { return Build(write.value, here); });
    AppendMember(result.written, RelativeText(path, write.path), write.value);
  }
  return result;
}

// When the tag does not match, nothing is written and the caller gets the present value with its
// tag.
ConditionalResult Tree::SetIfTag(const Path& path, const Value& value, std::string_view tag) {
  ConditionalResult outcome;
  Value current = Get(path);
  if (ComputeTag(current) == tag) {
    outcome.result = Set(path, value);
    outcome.written = true;
    // Read again because Set normalizes the value, so what is stored may differ from what was
    // given.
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
  // An unknown id, or one already removed, is ignored.
  if (found == subscriptionPaths_.end()) return;
  const Path path = std::move(found->second);
  subscriptionPaths_.erase(found);
  std::vector<SubscriptionNode*> chain{subscriptions_.get()};
  // chain[i] is the node after i keys. at() finds each one, since a branch lives as long as an id
  // remains on or below it.
  for (const auto& key : path) chain.push_back(chain.back()->children.at(key).get());
  auto& ids = chain.back()->ids;
  ids.erase(std::find(ids.begin(), ids.end(), id));
  // Goes up from the deepest node and stops at the first one still in use; chain[0], the root, is
  // never erased. With ids at a and a/b, removing the second takes b and leaves a.
  for (std::size_t i = path.size(); i > 0; --i) {
    SubscriptionNode* node = chain[i];
    if (!node->ids.empty() || !node->children.empty()) break;
    chain[i - 1]->children.erase(path[i - 1]);
  }
}

}  // namespace treedb

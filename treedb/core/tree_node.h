#pragma once
// How the tree keeps its nodes in memory (included by the tree's own sources only).
//
// A million matches of three fields are the common large case, so the layout is chosen for it:
// a node whose children are all scalars keeps them packed in one block (a match is one node and
// one block, not four nodes and a map), scalars and short keys sit inside 16 bytes, and an
// index entry points at the scalar it orders by instead of copying it.

#include "treedb/core/child_order.h"
#include "treedb/core/key.h"
#include "treedb/core/path.h"
#include "treedb/core/scalar.h"
#include "treedb/core/tree.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The children of one node sorted by one of their own children. Its entries point at the keys
// of the node's children and at the scalars they are ordered by, so a write below a child
// removes the child's entry before it changes anything and puts it back after.
struct ChildIndex {
  Path child;
  std::set<OrderEntry, BoundLess> entries;
};

// A map that takes no memory until it holds something: most nodes are leaves or packed.
template <typename Map>
class LazyMap {
 public:
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;
  bool empty() const { return !map_ || map_->empty(); }
  std::size_t size() const { return map_ ? map_->size() : 0; }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  const_iterator find(std::string_view key) const { return Get().find(key); }
  const_iterator lower_bound(std::string_view key) const { return Get().lower_bound(key); }
  const_iterator upper_bound(std::string_view key) const { return Get().upper_bound(key); }
  typename Map::mapped_type& operator[](const std::string& key) { return Make()[key]; }
  template <typename... Arguments>
  iterator emplace_hint(const_iterator hint, Arguments&&... arguments) {
    // A hint from before the first member points into no map of ours.
    if (!map_) return Make().emplace(std::forward<Arguments>(arguments)...).first;
    return map_->emplace_hint(hint, std::forward<Arguments>(arguments)...);
  }
  void erase(std::string_view key) {
    if (!map_) return;
    auto found = map_->find(key);
    if (found != map_->end()) map_->erase(found);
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
  bool empty() const { return !items_; }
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

struct PackedChild {
  Scalar key;  // a Text scalar
  Scalar value;
};

// The scalar children of a node, in key order, in one block sized to fit. Every change makes a
// new block, which is why only small nodes are packed (kMostPacked).
class PackedChildren {
 public:
  static constexpr std::size_t kMostPacked = 32;

  PackedChildren() = default;
  PackedChildren(PackedChildren&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  PackedChildren& operator=(PackedChildren&& other) noexcept;
  ~PackedChildren() { Clear(); }

  bool empty() const { return block_ == nullptr; }
  std::size_t size() const;
  const PackedChild* begin() const { return block_ ? Items(block_) : nullptr; }
  const PackedChild* end() const { return begin() + size(); }
  const PackedChild* lower_bound(std::string_view key) const;
  const PackedChild* upper_bound(std::string_view key) const;
  // The value of the child `key`, or nullptr.
  const Scalar* Find(std::string_view key) const;

  // Replaces the children with `children` (any order, distinct keys).
  void Assign(std::vector<PackedChild> children);
  // The same, moving the children out of `children` and leaving its memory to the caller.
  void AssignFrom(std::span<PackedChild> children);
  // Adds the child `key` or replaces its value.
  void Set(std::string_view key, Scalar value);
  void Erase(std::string_view key);
  // Moves the children out, in key order, leaving none.
  std::vector<PackedChild> Take();
  void Clear();

 private:
  // A block is its number of children, padded to 8 bytes, followed by the children.
  static constexpr std::size_t kHeader = 8;
  static PackedChild* Items(unsigned char* block) { return reinterpret_cast<PackedChild*>(block + kHeader); }

  unsigned char* block_ = nullptr;
};

// A stored node: a scalar leaf, children in key order (as nodes, or packed when they are all
// scalars), never more than one of these. A node with none is absent and is removed from its
// parent. Nodes with indexes are never packed, so an index entry's key stays where it is.
struct Tree::Node {
  Scalar leaf;
  LazyMap<std::map<std::string, std::unique_ptr<Node>, KeyLess>> children;
  PackedChildren packed;
  LazyList<ChildIndex> indexes;

  bool HasChildren() const { return !children.empty() || !packed.empty(); }
  std::size_t ChildCount() const { return children.empty() ? packed.size() : children.size(); }
  bool Absent() const { return leaf.IsNull() && !HasChildren(); }
};

// A node as readers see it: a stored node, or a scalar packed in its parent. Empty when nothing
// is stored there.
struct Tree::NodeRef {
  const Node* node = nullptr;
  const Scalar* scalar = nullptr;

  bool Absent() const { return node == nullptr ? scalar == nullptr : node->Absent(); }
  // The scalar stored here, or nullptr when this is absent or has children.
  const Scalar* Leaf() const {
    if (scalar != nullptr) return scalar;
    if (node == nullptr || node->HasChildren() || node->leaf.IsNull()) return nullptr;
    return &node->leaf;
  }
};

// Reading and indexing helpers shared by the tree's sources.
Tree::NodeRef Child(Tree::NodeRef parent, std::string_view key);
Tree::NodeRef Descend(Tree::NodeRef node, const Path& path);

// Calls visit(key, child) for every child of `node`, in key order.
template <typename Visit>
void ForEachChild(const Tree::Node& node, Visit visit) {
  for (const auto& child : node.packed) visit(child.key.text(), Tree::NodeRef{nullptr, &child.value});
  for (const auto& [key, child] : node.children) visit(std::string_view(key), Tree::NodeRef{child.get()});
}

// The ordering entry of the child `key` (`child`) for an index or query on `on`. The entry
// points at `key` and at the scalar it is ordered by.
OrderEntry EntryFor(std::string_view key, Tree::NodeRef child, const Path& on);

// The entries of every child of `node`, in child order.
std::vector<OrderEntry> SortedEntries(const Tree::Node& node, const Path& on);

// Fills the node's indexes from its children.
void FillIndexes(Tree::Node& node);

// The value a node stands for (null when absent), children in key order.
Value Materialize(Tree::NodeRef ref);

// Appends the JSON text of a scalar, or of a text, byte for byte as Value::dump prints it; the
// common kinds without making a Value.
void AppendJson(const Scalar& scalar, std::string& out);
void AppendJsonText(std::string_view text, std::string& out);

// Writes the JSON text of nodes as Value::dump writes the values they stand for (compact, UTF-8
// as it is), without making those values.
class NodeJsonWriter {
 public:
  explicit NodeJsonWriter(nlohmann::detail::output_adapter_t<char> out) : out_(std::move(out)) {}
  void Write(Tree::NodeRef ref);

 private:
  void Put(const std::string& text) { out_->write_characters(text.data(), text.size()); }

  nlohmann::detail::output_adapter_t<char> out_;
  std::string scratch_;
};

// The JSON text of a node, and its entity tag, as those of Materialize(ref) are.
std::string JsonOf(Tree::NodeRef ref);
std::string TagOf(Tree::NodeRef ref);

// Calls `row` with every scalar at or below `ref`, whose path is `base` ("" for the root), as
// storage keeps them: in the byte order of the paths (SQLite's), the root's as "/", each JSON
// text as Value::dump prints it. The views last until `row` returns.
void ForEachRow(Tree::NodeRef ref, std::string base, const std::function<void(const StoredScalar&)>& row);

}  // namespace treedb

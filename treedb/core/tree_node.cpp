/*
 * Stores a node's scalar children in one heap block and builds the ordered entries that indexes
 * and queries read. Adding or removing a packed child moves the children out into a vector,
 * changes that and builds a new block, so pointers into the old block end there. Lookups go
 * through one node reference type, whether a child is packed or has a node of its own. Ordering
 * entries are made by walking a path below each child, then sorted by value with key order kept
 * among ties. They point into the nodes, so those must stay put while the entries are in use.
 */
#include "treedb/core/tree_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace treedb {
namespace {

// The two searches call their comparison with the arguments in opposite orders, hence a pair of
// functions.
bool KeyBefore(const PackedChild& child, std::string_view key) { return KeyLess{}(child.key.text(), key); }
bool KeyAfter(std::string_view key, const PackedChild& child) { return KeyLess{}(key, child.key.text()); }

}  // namespace

// Frees the old block before taking the other's; without the self check, that would free the very
// block being kept.
PackedChildren& PackedChildren::operator=(PackedChildren&& other) noexcept {
  if (this != &other) {
    Clear();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

std::size_t PackedChildren::size() const {
  if (block_ == nullptr) return 0;
  std::uint32_t count;
  std::memcpy(&count, block_, sizeof count);
  return count;
}

const PackedChild* PackedChildren::lower_bound(std::string_view key) const {
  return std::lower_bound(begin(), end(), key, KeyBefore);
}

const PackedChild* PackedChildren::upper_bound(std::string_view key) const {
  return std::upper_bound(begin(), end(), key, KeyAfter);
}

const Scalar* PackedChildren::Find(std::string_view key) const {
  const PackedChild* found = lower_bound(key);
  return found != end() && found->key.text() == key ? &found->value : nullptr;
}

void PackedChildren::Assign(std::vector<PackedChild> children) { AssignFrom(children); }

// Sorts the caller's span in place, then moves from it, so its items must not lie in this object's
// own block, which is freed first. An empty span leaves no block, which is what empty() tests. If
// the allocation fails, the node is left with no packed children.
void PackedChildren::AssignFrom(std::span<PackedChild> children) {
  Clear();
  if (children.empty()) return;
  std::sort(children.begin(), children.end(),
            [](const PackedChild& a, const PackedChild& b) { return CompareKeys(a.key.text(), b.key.text()) < 0; });
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + children.size() * sizeof(PackedChild)));
  if (block == nullptr) throw std::bad_alloc();
  const auto count = static_cast<std::uint32_t>(children.size());
  std::memcpy(block, &count, sizeof count);
  // The fresh memory holds no objects yet, so the children are constructed there, not assigned.
  std::uninitialized_move(children.begin(), children.end(), Items(block));
  block_ = block;
}

void PackedChildren::Set(std::string_view key, Scalar value) {
  // A child that is there keeps its place: only its value changes, the block stays.
  PackedChild* first = block_ ? Items(block_) : nullptr;
  // Without a block size() is 0, so both ends are null and the search finds an empty range.
  PackedChild* last = first + size();
  PackedChild* found = std::lower_bound(first, last, key, KeyBefore);
  if (found != last && found->key.text() == key) {
    found->value = std::move(value);
    return;
  }
  std::vector<PackedChild> children = Take();
  children.push_back(PackedChild{Scalar::OfText(key), std::move(value)});
  Assign(std::move(children));
}

// An unknown key returns early and keeps the block. Removing the last child leaves no block at
// all.
void PackedChildren::Erase(std::string_view key) {
  if (Find(key) == nullptr) return;
  std::vector<PackedChild> children = Take();
  children.erase(std::find_if(children.begin(), children.end(),
                              [&](const PackedChild& child) { return child.key.text() == key; }));
  Assign(std::move(children));
}

std::vector<PackedChild> PackedChildren::Take() {
  std::vector<PackedChild> children;
  children.reserve(size());
  for (PackedChild *it = block_ ? Items(block_) : nullptr, *last = it + size(); it != last; ++it) {
    children.push_back(std::move(*it));
  }
  // Moved-from children still need destroying before the block is freed.
  Clear();
  return children;
}

void PackedChildren::Clear() {
  if (block_ == nullptr) return;
  std::destroy_n(Items(block_), size());
  std::free(block_);
  block_ = nullptr;
}

Tree::NodeRef Child(Tree::NodeRef parent, std::string_view key) {
  if (parent.node == nullptr) return {};
  // A packed child is returned as a bare scalar with a null node, so looking for a child below it
  // gives an absent reference.
  if (!parent.node->packed.empty()) return {nullptr, parent.node->packed.Find(key)};
  auto it = parent.node->children.find(key);
  return it == parent.node->children.end() ? Tree::NodeRef{} : Tree::NodeRef{it->second.get()};
}

// An empty path gives back the starting reference itself.
Tree::NodeRef Descend(Tree::NodeRef node, const Path& path) {
  for (const auto& key : path) {
    node = Child(node, key);
    if (node.Absent()) return {};
  }
  return node;
}

OrderEntry EntryFor(std::string_view key, Tree::NodeRef child, const Path& on) {
  const Tree::NodeRef target = Descend(child, on);
  if (target.Absent()) return OrderEntry(nullptr, key);
  if (const Scalar* leaf = target.Leaf()) return OrderEntry(leaf, key);
  return OrderEntry::OfObject(key);
}

// Example: keys 1, 2, 3 with values b, a, b. b is numbered 0 and a 1, so valueOf is 0, 1, 0 and
// firstSeen, in value order, is 1, 0. The run of a starts at 0 and that of b at 1, giving keys 2,
// 1, 3.
std::vector<OrderEntry> SortedEntries(const Tree::Node& node, const Path& on) {
  std::vector<OrderEntry> entries;
  entries.reserve(node.ChildCount());
  ForEachChild(node, [&](std::string_view key, Tree::NodeRef child) { entries.push_back(EntryFor(key, child, on)); });
  // The entries are in key order, so ordering them by value alone, keeping ties as they are,
  // gives child order. Children often share a few values (a match's state): then each entry
  // only finds its value among those few, and the runs of each value are laid end to end.
  constexpr std::size_t kMostRuns = 64;
  const auto byValue = [](const OrderEntry& a, const OrderEntry& b) { return CompareOrderValues(a, b) < 0; };
  std::vector<OrderEntry> values;       // the distinct values seen, in value order
  std::vector<std::uint8_t> valueOf;    // per entry, its value's place in `values` when first seen
  std::vector<std::uint8_t> firstSeen;  // per place in `values`, in value order: when it was first seen
  valueOf.reserve(entries.size());
  for (const OrderEntry& entry : entries) {
    auto at = std::lower_bound(values.begin(), values.end(), entry, byValue);
    if (at == values.end() || byValue(entry, *at)) {
      // A 65th distinct value ends the counting; the entries are still in key order here, so a
      // stable sort gives the same result.
      if (values.size() == kMostRuns) {
        std::stable_sort(entries.begin(), entries.end(), byValue);
        return entries;
      }
      // Must come before the insert into values, which changes both the size used as the new
      // number and the position at.
      firstSeen.insert(firstSeen.begin() + (at - values.begin()), static_cast<std::uint8_t>(values.size()));
      at = values.insert(at, entry);
    }
    valueOf.push_back(firstSeen[static_cast<std::size_t>(at - values.begin())]);
  }
  std::vector<std::size_t> count(values.size(), 0);  // both by first-seen number
  for (std::uint8_t seen : valueOf) ++count[seen];
  std::vector<std::size_t> runStart(values.size(), 0);
  for (std::size_t place = 0, total = 0; place < values.size(); ++place) {
    runStart[firstSeen[place]] = total;
    total += count[firstSeen[place]];
  }
  std::vector<OrderEntry> sorted(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) sorted[runStart[valueOf[i]]++] = entries[i];
  return sorted;
}

// Run this once the children are in place; the entries arrive sorted, so each goes in at the end
// without a search.
void FillIndexes(Tree::Node& node) {
  for (auto& index : node.indexes) {
    for (const auto& entry : SortedEntries(node, index.child)) index.entries.emplace_hint(index.entries.end(), entry);
  }
}

}  // namespace treedb

// Nodes as the rows storage keeps (ForEachRow, the inverse of Tree::Load), so that a tree built
// in memory (a seed, an import) is stored without a Value of it in between.

#include "treedb/core/tree.h"
#include "treedb/core/tree_node.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

namespace treedb {
namespace {

// The first eight bytes of "<key>/", zero-padded, as a number that orders as they do. No key
// holds a '/', so a difference here is the difference of the paths; only keys that share eight
// bytes need comparing in full.
std::uint64_t OrderPrefix(std::string_view key) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
  if (key.size() < 8) bytes[key.size()] = '/';
  std::uint64_t prefix = 0;
  for (const unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

template <typename Child>
void SortByPath(std::vector<Child>& children) {
  const auto less = [](const Child& a, const Child& b) { return RowKeyBefore(a.first, b.first); };
  // Keys that look like words are in byte order already; a node of numbered keys is not.
  if (std::is_sorted(children.begin(), children.end(), less)) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> order(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) order[i] = {OrderPrefix(children[i].first), i};
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return less(children[a.second], children[b.second]);
  });
  std::vector<Child> sorted;
  sorted.reserve(children.size());
  for (const auto& [prefix, at] : order) sorted.push_back(children[at]);
  children = std::move(sorted);
}

struct RowWriter {
  const std::function<void(const StoredScalar&)>& row;
  std::string path;
  std::string json;

  void Emit(const Scalar& scalar) {
    if (scalar.IsNull()) return;
    json.clear();
    AppendJson(scalar, json);
    row({path.empty() ? std::string_view("/") : std::string_view(path), json});
  }

  void Walk(Tree::NodeRef ref) {
    if (ref.node == nullptr) {
      if (ref.scalar != nullptr) Emit(*ref.scalar);
      return;
    }
    Emit(ref.node->leaf);
    const PackedChildren& packed = ref.node->packed;
    // A match's fields: a few scalars, most often in byte order already, walked where they are.
    if (!packed.empty() && std::is_sorted(packed.begin(), packed.end(), [](const PackedChild& a, const PackedChild& b) {
          return RowKeyBefore(a.key.text(), b.key.text());
        })) {
      for (const PackedChild& child : packed) {
        const std::size_t size = path.size();
        path += '/';
        path += child.key.text();
        Emit(child.value);
        path.resize(size);
      }
      return;
    }
    std::vector<std::pair<std::string_view, Tree::NodeRef>> children;
    children.reserve(ref.node->ChildCount());
    ForEachChild(*ref.node, [&](std::string_view key, Tree::NodeRef child) { children.emplace_back(key, child); });
    SortByPath(children);
    const std::size_t size = path.size();
    for (const auto& [key, child] : children) {
      path += '/';
      path += key;
      Walk(child);
      path.resize(size);
    }
  }
};

}  // namespace

void ForEachRow(Tree::NodeRef ref, std::string base, const std::function<void(const StoredScalar&)>& row) {
  RowWriter writer{row, std::move(base), {}};
  writer.Walk(ref);
}

// Kept out of tree.cpp, which the browser's client links: it has no threads to start.
void Tree::ApplySetReadingRows(PreparedSet&& prepared, const std::function<void(const StoredScalar&)>& row) {
  const Path path = prepared.path;
  const std::string base = path.empty() ? "" : FormatPath(path);
  if (!prepared.built) {
    ApplySet(std::move(prepared));
    ForEachRow(NodeAt(path), base, row);
    return;
  }
  // PrepareBuiltSet gave the nodes their final shape: from here on only their indexes change,
  // which the rows do not read, so both can go on at once.
  const NodeRef written{prepared.built.get()};
  std::exception_ptr failure;
  std::thread indexing([&] {
    try {
      Write write{path, Value(), prepared.built.get()};
      Apply(write, [&](Path& here) {
        FillBuiltIndexes(*prepared.built, here);
        return std::move(prepared.built);
      });
    } catch (...) {
      failure = std::current_exception();
    }
  });
  try {
    ForEachRow(written, base, row);
  } catch (...) {
    indexing.join();
    throw;
  }
  indexing.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace treedb

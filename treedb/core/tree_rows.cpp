// Tree::ForEachStoredScalar: the tree's scalars as storage keeps them, the inverse of Tree::Load,
// so that a tree built in memory (a seed) is stored without a Value of it in between.

#include "treedb/core/tree.h"
#include "treedb/core/tree_node.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace treedb {
namespace {

// A child's path is "<parent>/<key>", and below it "<parent>/<key>/...": keys go in the byte
// order of their paths when each is taken to end with a '/'.
bool PathByteOrder(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int c = a.compare(0, common, b.substr(0, common));
  if (c != 0 || a.size() == b.size()) return c < 0;
  return a.size() < b.size() ? '/' < b[common] : a[common] < '/';
}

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
  const auto less = [](const Child& a, const Child& b) { return PathByteOrder(a.first, b.first); };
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

// The JSON text of a scalar, as Value::dump prints it; the common kinds without making a Value.
void AppendJson(const Scalar& scalar, std::string& out) {
  switch (scalar.kind()) {
    case Scalar::Kind::Text: {
      const std::string_view text = scalar.text();
      if (std::all_of(text.begin(), text.end(),
                      [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
        out += '"';
        out += text;
        out += '"';
        return;
      }
      break;
    }
    case Scalar::Kind::True:
      out += "true";
      return;
    case Scalar::Kind::False:
      out += "false";
      return;
    case Scalar::Kind::Signed:
    case Scalar::Kind::Unsigned: {
      char digits[24];
      const auto end = scalar.kind() == Scalar::Kind::Signed
                           ? std::to_chars(digits, digits + sizeof digits, scalar.AsSigned()).ptr
                           : std::to_chars(digits, digits + sizeof digits, scalar.AsUnsigned()).ptr;
      out.append(digits, end);
      return;
    }
    default:
      break;
  }
  out += scalar.ToValue().dump();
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

  void Walk(const Tree::Node& node) {
    Emit(node.leaf);
    std::vector<std::pair<std::string_view, Tree::NodeRef>> children;
    children.reserve(node.ChildCount());
    ForEachChild(node, [&](std::string_view key, Tree::NodeRef child) { children.emplace_back(key, child); });
    SortByPath(children);
    const std::size_t size = path.size();
    for (const auto& [key, child] : children) {
      path += '/';
      path += key;
      if (child.node != nullptr) {
        Walk(*child.node);
      } else {
        Emit(*child.scalar);
      }
      path.resize(size);
    }
  }
};

}  // namespace

void Tree::ForEachStoredScalar(const std::function<void(const StoredScalar&)>& row) const {
  if (root_ == nullptr) return;
  RowWriter writer{row, {}, {}};
  writer.Walk(*root_);
}

}  // namespace treedb

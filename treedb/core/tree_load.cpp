// Tree::Load: building a whole tree straight from its stored scalars, without a Value of the
// whole tree in between (a million matches are 70 MB of JSON and four million Values).

#include "treedb/core/tree.h"
#include "treedb/core/tree_node.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace treedb {
namespace {

// The keys of a path's text, without copying; empty keys (doubled slashes) are skipped, as
// ParsePath skips them.
void SplitPath(std::string_view text, std::vector<std::string_view>& keys) {
  keys.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) keys.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

void CheckKey(std::string_view key) {
  if (auto problem = KeyProblem(key)) throw InvalidInput("bad path: " + *problem);
}

// A JSON text that needs no unescaping: printable ASCII without quotes or backslashes.
bool IsPlainText(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
  return std::all_of(json.begin() + 1, json.end() - 1,
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// A decimal integer as the JSON parser reads one: no leading zeros, at most 18 digits, so it
// always fits; a negative one is signed, any other unsigned.
bool ParseSmallInteger(std::string_view json, Scalar& out) {
  const bool negative = !json.empty() && json.front() == '-';
  const std::string_view digits = negative ? json.substr(1) : json;
  if (digits.empty() || digits.size() > 18 || (digits.front() == '0' && digits.size() > 1)) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (negative) {
    std::int64_t number = 0;
    std::from_chars(json.data(), json.data() + json.size(), number);
    out = Scalar(Value(number));
  } else {
    std::uint64_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    out = Scalar(Value(number));
  }
  return true;
}

// The scalar a stored JSON text holds; the common texts skip the JSON parser.
Scalar ParseStoredScalar(std::string_view json) {
  if (IsPlainText(json)) return Scalar::OfText(json.substr(1, json.size() - 2));
  if (json == "true" || json == "false") return Scalar(Value(json == "true"));
  Scalar number;
  if (ParseSmallInteger(json, number)) return number;
  const Value value = ParseJson(json);
  if (value.is_object() || value.is_array()) throw InvalidInput("stored value is not a scalar");
  return Scalar(value);
}

bool KeyOrder(std::string_view a, std::string_view b) { return CompareKeys(a, b) < 0; }

// Puts children in key order. They come in the byte order of their keys, in which match keys of
// one length are already in key order, so laying the runs of each length end to end, shortest
// first, sorts a node of match keys in one pass. Anything else is sorted.
template <typename Item, typename KeyOf>
void SortByKey(std::vector<Item>& items, KeyOf keyOf) {
  const auto less = [&](const Item& a, const Item& b) { return KeyOrder(keyOf(a), keyOf(b)); };
  if (std::all_of(items.begin(), items.end(), [&](const Item& item) { return IsShortNaturalKey(keyOf(item)); })) {
    std::array<std::size_t, 11> start{};  // by length, 1 to 9 digits
    for (const Item& item : items) ++start[keyOf(item).size() + 1];
    for (std::size_t length = 1; length < start.size(); ++length) start[length] += start[length - 1];
    std::vector<Item> sorted(items.size());
    for (Item& item : items) sorted[start[keyOf(item).size()]++] = std::move(item);
    items = std::move(sorted);
  }
  if (!std::is_sorted(items.begin(), items.end(), less)) std::sort(items.begin(), items.end(), less);
}

}  // namespace

// A node whose scalars are still coming.
struct Tree::OpenNode {
  Scalar leaf;  // the root's own scalar, when one is stored at "/"
  std::vector<PackedChild> scalars;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> nodes;
};

std::unique_ptr<Tree::Node> Tree::Finish(OpenNode& open, Path& here) const {
  auto node = EmptyNode(here);
  auto& scalars = open.scalars;
  auto& nodes = open.nodes;
  // Stable, so that of two scalars at one path (written "/a" and "//a") the later one stands.
  std::stable_sort(scalars.begin(), scalars.end(),
                   [](const PackedChild& a, const PackedChild& b) { return KeyOrder(a.key.text(), b.key.text()); });
  const auto kept = std::unique(scalars.rbegin(), scalars.rend(), [](const PackedChild& a, const PackedChild& b) {
    return a.key.text() == b.key.text();
  });
  scalars.erase(scalars.begin(), kept.base());
  SortByKey(nodes, [](const auto& entry) -> std::string_view { return entry.first; });
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i - 1].first == nodes[i].first) {
      throw InvalidInput(FormatPath(Join(here, {nodes[i].first})) + ": its rows came apart");
    }
  }
  if (nodes.empty()) {
    if (scalars.empty()) {
      node->leaf = std::move(open.leaf);
      return node;
    }
    if (node->indexes.empty() && scalars.size() <= PackedChildren::kMostPacked) {
      node->packed.Assign(std::move(scalars));
      return node;
    }
  }
  // Both runs are in key order: merge them, a node taking the place of a scalar of its key.
  auto scalar = scalars.begin();
  auto child = nodes.begin();
  while (scalar != scalars.end() || child != nodes.end()) {
    const bool takeNode =
        scalar == scalars.end() || (child != nodes.end() && !KeyOrder(scalar->key.text(), child->first));
    if (takeNode) {
      if (scalar != scalars.end() && scalar->key.text() == child->first) ++scalar;
      node->children.emplace_hint(node->children.end(), std::move(child->first), std::move(child->second));
      ++child;
      continue;
    }
    here.emplace_back(scalar->key.text());
    auto leaf = EmptyNode(here);
    leaf->leaf = std::move(scalar->value);
    node->children.emplace_hint(node->children.end(), std::move(here.back()), std::move(leaf));
    here.pop_back();
    ++scalar;
  }
  FillIndexes(*node);
  return node;
}

void Tree::Load(const std::function<bool(StoredScalar&)>& next) {
  std::vector<OpenNode> open(1);  // open[i] is the node at the first i keys of `here`
  Path here;
  auto close = [&]() {
    std::unique_ptr<Node> node = Finish(open.back(), here);
    open.pop_back();
    std::string key = std::move(here.back());
    here.pop_back();
    if (!node->Absent()) open.back().nodes.emplace_back(std::move(key), std::move(node));
  };
  std::vector<std::string_view> keys;
  StoredScalar row;
  while (next(row)) {
    try {
      SplitPath(row.path, keys);
      if (keys.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
      std::size_t common = 0;
      while (common < here.size() && common + 1 < keys.size() && here[common] == keys[common]) ++common;
      while (here.size() > common) close();
      for (std::size_t i = common; i + 1 < keys.size(); ++i) {
        CheckKey(keys[i]);
        here.emplace_back(keys[i]);
        open.emplace_back();
      }
      Scalar value = ParseStoredScalar(row.json);
      if (keys.empty()) {
        open.front().leaf = std::move(value);
        continue;
      }
      CheckKey(keys.back());
      if (!value.IsNull()) open.back().scalars.push_back(PackedChild{Scalar::OfText(keys.back()), std::move(value)});
    } catch (const InvalidInput& e) {
      throw InvalidInput(std::string(row.path) + ": " + e.what());
    }
  }
  while (!here.empty()) close();
  std::unique_ptr<Node> root = Finish(open.front(), here);
  texts_.clear();
  textBytes_ = 0;
  root_ = std::move(root);
}

}  // namespace treedb

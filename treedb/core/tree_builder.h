#pragma once
// The stored form of a JSON text built straight into the tree's nodes as the text is parsed,
// with no parsed Value in between: an operator's import of a whole database then takes the
// memory of its nodes, not that of a Value five times the size of its text besides.

#include "treedb/core/tree.h"
#include "treedb/core/value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace treedb {

// Nodes not yet part of any tree, for Tree::PrepareSet to write at a path. Any thread may build
// and read one; a tree that adopts it takes it whole.
class BuiltValue {
 public:
  BuiltValue();
  ~BuiltValue();
  BuiltValue(BuiltValue&& other) noexcept;
  BuiltValue& operator=(BuiltValue&& other) noexcept;

  // What the stored form is: an object, null (absent), or else a scalar.
  bool IsObject() const;
  bool IsNull() const { return root_ == nullptr; }
  // The stored form as a Value: what Normalize(ParseJson(text), depth) gives.
  Value ToValue() const;
  // The JSON text of ToValue() and its entity tag, without making it. The tag is made once and
  // kept, so that the thread that builds the value can make it before handing the value on.
  std::string Json() const;
  const std::string& Tag() const;
  // Calls `row` with every scalar as storage keeps it (the inverse of Tree::Load: in the byte
  // order of the paths, each JSON text as Value::dump prints it), the paths starting with `base`
  // ("" for the root, else as FormatPath writes one).
  void ForEachRow(std::string base, const std::function<void(const StoredScalar&)>& row) const;

 private:
  friend class Tree;
  friend BuiltValue BuildStoredForm(std::string_view, std::size_t, const std::function<void(std::size_t)>&);
  std::unique_ptr<Tree::Node> root_;  // null when absent
  mutable std::string tag_;
};

// The stored form of the JSON text `text` written `depth` keys below the root (as Normalize gives
// it: arrays as objects, no nulls, no empty objects), built into nodes. Throws InvalidInput as
// Normalize(ParseJson(text), depth) does: a JSON error first, else the first bad key or value
// too deep, in the order of the text. `parsed`, if given, is called now and then with how many
// bytes of the text the parser has read: those are not read again, so their memory may be given
// back at once.
BuiltValue BuildStoredForm(std::string_view text, std::size_t depth,
                           const std::function<void(std::size_t parsed)>& parsed = {});

}  // namespace treedb

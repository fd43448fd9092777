#pragma once
// A look at what the tree stores at one place, straight from its nodes: for a caller that
// checks a stored value and has no use for a copy of it. Good until the next write.

#include "treedb/core/scalar.h"
#include "treedb/core/tree.h"
#include "treedb/core/value.h"

#include <string_view>
#include <type_traits>

namespace treedb {

class StoredView {
 public:
  // Nothing stored.
  StoredView() = default;
  // The tree's own sources make views of their nodes.
  explicit StoredView(const Tree::NodeRef& ref);

  bool Absent() const;
  // The scalar stored here; nullptr when this is absent or holds children.
  const Scalar* Leaf() const;
  bool HasChildren() const;
  // The child `key`; an absent view when there is none.
  StoredView Child(std::string_view key) const;
  // Calls visit(key, child) for each child in key order while it returns true; false when it
  // stopped early.
  template <typename Visit>
  bool ForEachChild(Visit&& visit) const {
    return VisitChildren(&visit, [](void* v, std::string_view key, StoredView child) {
      return (*static_cast<std::remove_reference_t<Visit>*>(v))(key, child);
    });
  }
  // What Tree::Get gives for this place (null when absent).
  Value ToValue() const;

 private:
  using ChildVisit = bool (*)(void* visit, std::string_view key, StoredView child);
  bool VisitChildren(void* visit, ChildVisit call) const;

  const Tree::Node* node_ = nullptr;
  const Scalar* scalar_ = nullptr;  // a scalar packed in its parent
};

}  // namespace treedb

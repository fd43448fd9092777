/*
 * Answers questions about one stored place by handing its node or packed scalar to the tree's own
 * functions. The view owns neither pointer, and copies a stored value only in ToValue.
 */
#include "treedb/core/stored_view.h"

#include "treedb/core/tree_node.h"

namespace treedb {

StoredView::StoredView(const Tree::NodeRef& ref) : node_(ref.node), scalar_(ref.scalar) {}

bool StoredView::Absent() const { return Tree::NodeRef{node_, scalar_}.Absent(); }

const Scalar* StoredView::Leaf() const { return Tree::NodeRef{node_, scalar_}.Leaf(); }

bool StoredView::HasChildren() const { return node_ != nullptr && node_->HasChildren(); }

StoredView StoredView::Child(std::string_view key) const {
  return StoredView(treedb::Child(Tree::NodeRef{node_, scalar_}, key));
}

bool StoredView::VisitChildren(void* visit, ChildVisit call) const {
  if (node_ == nullptr) return true;
  // A node keeps its children in one of these two forms at a time, so the two loops together still
  // go in key order.
  for (const auto& child : node_->packed) {
    if (!call(visit, child.key.text(), StoredView(Tree::NodeRef{nullptr, &child.value}))) return false;
  }
  for (const auto& [key, child] : node_->children) {
    if (!call(visit, key, StoredView(Tree::NodeRef{child.get()}))) return false;
  }
  return true;
}

Value StoredView::ToValue() const { return Materialize(Tree::NodeRef{node_, scalar_}); }

}  // namespace treedb

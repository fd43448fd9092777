#pragma once
// The database: a tree of JSON values with queries, indexes and subscriptions.
//
// A Tree is not thread-safe; its owner serialises every call (the server runs it on one
// thread, the in-process backend of the client on the caller's).
//
// Writes take any JSON value and store its normalised form (see normalize.h): arrays become
// objects, null and empty objects mean absent, so writing null deletes, and a node left without
// children disappears. Every write returns the changes it causes for the registered
// subscriptions, computed against the tree as it was before the write, so the caller can
// persist the write first and send the changes after.

#include "treedb/core/change.h"
#include "treedb/core/child_order.h"
#include "treedb/core/entity_tag.h"
#include "treedb/core/key.h"
#include "treedb/core/path.h"
#include "treedb/core/query.h"
#include "treedb/core/shared_text.h"
#include "treedb/core/value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace treedb {

class BuiltValue;
class StoredView;

// An index declaration: every node whose path matches `node` (a key starting with '$' matches
// any key) keeps its children sorted by their child `child`, so a query ordered by that child
// costs the logarithm of the node's size plus the size of the answer.
struct IndexDeclaration {
  Path node;
  Path child;
};

struct WriteResult {
  Value written;                // the stored form of what was written (the answer to a write)
  std::vector<Change> changes;  // one entry per subscribed path whose value actually changed
};

struct ConditionalResult {
  bool written = false;  // false when the tag did not match; nothing was changed then
  WriteResult result;    // the write's result when written
  Value current;         // the value at the path after the call
  std::string tag;       // the tag of `current`
};

// What is stored where a write at a path lands, read before the write: lets storage remove only
// the rows that exist.
struct Footprint {
  std::optional<std::size_t> scalarAbove;  // depth of a scalar above the path (a write below replaces it)
  bool scalar = false;                     // a scalar is stored at the path
  bool children = false;                   // values are stored below the path
};

// One stored scalar: its full path as text ("/Games/7/state") and its JSON text.
struct StoredScalar {
  std::string_view path;
  std::string_view json;
};

// The JSON text of a value and its entity tag.
struct NodeText {
  SharedTextPtr json;
  std::string tag;
};

class Tree {
 public:
  // An empty tree that keeps the given indexes up to date from now on.
  explicit Tree(std::vector<IndexDeclaration> indexes = {});
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The value at `path` with children in key order; null when nothing is stored there.
  Value Get(const Path& path) const;

  // What is stored at `path`, read in place (stored_view.h); good until the next write.
  StoredView ViewAt(const Path& path) const;

  // The children of the node at `path` that `query` selects, as an object in the query's order;
  // null when none match or the node has no children. A plain query returns Get(path).
  Value Find(const Path& path, const Query& query) const;

  // How many children Find(path, query) would return (all children for a plain query), without
  // building them.
  std::size_t Count(const Path& path, const Query& query) const;

  // True when queries on `node` ordered by `child` are answered from a declared index.
  bool IsIndexed(const Path& node, const Path& child) const;

  // What is stored at, above and below `path`.
  Footprint FootprintAt(const Path& path) const;

  // The JSON text of Get(path) and its tag. A large value's text is made once per version and
  // shared by every reader and stream until a write at, above or below `path` changes it.
  NodeText Text(const Path& path) const;

  // The entity tag of Get(path).
  std::string Tag(const Path& path) const;

  // The text stored at `path` when a text is stored there, without a copy: good until the next
  // write. Nothing when anything else, or nothing, is stored there.
  std::optional<std::string_view> TextAt(const Path& path) const;

  // Replaces the value at `path` (null deletes). Throws InvalidInput, changing nothing, when the
  // value cannot be stored there.
  WriteResult Set(const Path& path, const Value& value);
  // The same, taking the value instead of copying it (the result's `written` is made of it).
  WriteResult Set(const Path& path, Value&& value);

  // A Set in two steps, for a caller that stores or answers with the stored form and has no
  // use for it after: the tree then takes the value apart as it builds its nodes, so a large
  // value and the nodes made of it never stand whole side by side.
  struct Node;
  struct PreparedSet {
    PreparedSet();
    ~PreparedSet();
    PreparedSet(PreparedSet&& other) noexcept;
    PreparedSet& operator=(PreparedSet&& other) noexcept;

    Path path;
    Value value;                  // the stored form, as Set's `written`, unless it was built
    std::unique_ptr<Node> built;  // the nodes of a built stored form that is an object
    std::vector<Change> changes;  // as Set's, against the tree as PrepareSet found it
    Footprint before;             // FootprintAt(path) as PrepareSet found it
    // The node that a scalar is set in, found by PrepareSet, when nothing on the way to it
    // changes but that node (no index, no scalar giving way): ApplySet goes straight there.
    const Node* in = nullptr;
  };
  // Normalises the value and works out the changes; throws InvalidInput like Set, changing
  // nothing.
  PreparedSet PrepareSet(const Path& path, Value&& value) const;
  // The same for a stored form built from its text (tree_builder.h), whose nodes the tree then
  // adopts as they are: built on another thread, a large value costs the tree's thread only its
  // indexes and the changes. Throws nothing but running out of memory: the stored form is
  // already checked. The nodes that will be indexed are given their final shape here.
  PreparedSet PrepareBuiltSet(const Path& path, BuiltValue&& value) const;
  // Writes a prepared value, taking it apart: each child of the value is freed once its nodes
  // exist, and `partFreed` (if given) called then, so that a caller can give a large value's
  // memory back to the system as it goes. No other write may come between PrepareSet and
  // ApplySet, or the changes would be wrong.
  void ApplySet(PreparedSet&& prepared, const std::function<void()>& partFreed = {});
  // Writes a prepared value as ApplySet does, and calls `row` with every scalar written, as
  // storage keeps them (BuiltValue::ForEachRow, paths from the root): for a large built value
  // (a seed) on the calling thread while another builds the tree's indexes over the same nodes.
  // An exception from either is thrown once both are done; the tree is then in no known state.
  void ApplySetReadingRows(PreparedSet&& prepared, const std::function<void(const StoredScalar&)>& row);

  // Writes several values at once: each member of `children` is a path below `path` ("a" or
  // "a/b") and its new value (null deletes). Throws InvalidInput, changing nothing, when
  // `children` is not an object, a member's path is bad or empty, two member paths overlap, or
  // a value cannot be stored.
  WriteResult Update(const Path& path, const Value& children);

  // Replaces the whole tree with the scalars that `next` fills in, one per call, until it
  // returns false. The scalars of every subtree must come together, as they do in the byte
  // order of their paths. A scalar that others are stored below gives way to them, as it would
  // to a write below it; a null is skipped. Reports no changes. Throws InvalidInput naming the
  // path of the first bad scalar (a bad key, deeper than 32 keys, JSON that is not a scalar, a
  // subtree whose scalars came apart); the tree is then unchanged.
  void Load(const std::function<bool(StoredScalar&)>& next);

  // Set(path, null).
  WriteResult Delete(const Path& path);

  // Set(path, value) only when Tag(path) equals `tag`; otherwise nothing changes and the result
  // carries the current value and its tag. Throws InvalidInput like Set.
  ConditionalResult SetIfTag(const Path& path, const Value& value, std::string_view tag);

  // Registers a subscription: later writes report changes of the value at `path` for it. The
  // subscriber reads the first value itself with Get(path).
  SubscriptionId Subscribe(const Path& path);

  // Removes a subscription; an unknown id is ignored.
  void Unsubscribe(SubscriptionId id);

  // Number of registered subscriptions.
  std::size_t SubscriptionCount() const { return subscriptionPaths_.size(); }

  struct NodeRef;
  struct SubscriptionNode;

 private:
  struct Write {
    Path path;
    Value value;                  // stored form
    const Node* built = nullptr;  // or the nodes of one, standing for `value`
    bool IsDeletion() const { return built == nullptr && value.is_null(); }
    bool IsScalar() const { return built == nullptr && !value.is_object(); }
  };

  NodeRef NodeAt(const Path& path) const;
  // Makes the node of a value below `here`, the place of the write being applied.
  using NodeBuilder = std::function<std::unique_ptr<Node>(Path& here)>;
  std::unique_ptr<Node> Build(const Value& value, Path& path) const;
  std::unique_ptr<Node> BuildTaking(Value& value, Path& path, const std::function<void()>& partFreed) const;
  std::unique_ptr<Node> EmptyNode(const Path& path) const;
  void Apply(const Write& write, const NodeBuilder& build);
  // Applies `write` below `node`, the node at its first `depth` keys; `here` is room for a path.
  void ApplyBelow(Node& node, std::size_t depth, Path& here, const Write& write, const NodeBuilder& build);
  struct OpenNode;
  std::unique_ptr<Node> Finish(OpenNode& open, Path& here) const;
  // Turns packed children into nodes, before a write that needs them as nodes.
  void Unpack(Node& node, Path& here) const;
  // Gives built nodes at `here` and below the indexes declared for their paths: unpacks those
  // that will have indexes (their final shape), then fills the indexes.
  void AddIndexes(Node& node, Path& here) const;
  void UnpackIndexed(Node& node, Path& here) const;
  void FillBuiltIndexes(Node& node, Path& here) const;
  // Whether an index is declared for the node at `here`, and for nodes below it.
  std::pair<bool, bool> IndexesAtAndBelow(const Path& here) const;
  std::vector<Change> CollectChanges(const std::optional<Path>& patchBase, std::span<const Write> writes) const;
  // The footprint of `write`, and in `in` the node it sets its scalar in when that is all it changes.
  Footprint Locate(const Write& write, const Node*& in) const;
  // Applies a prepared scalar found a place `in`.
  void SetInPlace(const PreparedSet& prepared);

  void ForgetTexts(const Path& written);

  std::vector<IndexDeclaration> indexDeclarations_;
  mutable std::map<Path, NodeText> texts_;  // the large texts made since their values last changed
  mutable std::size_t textBytes_ = 0;
  std::unique_ptr<Node> root_;
  std::unique_ptr<SubscriptionNode> subscriptions_;
  std::unordered_map<SubscriptionId, Path> subscriptionPaths_;
  SubscriptionId nextSubscription_ = 1;
};

}  // namespace treedb

#include "treedb/server/store.h"

#include "treedb/core/normalize.h"

namespace treedb {
namespace {

void Take(std::vector<Change>& from, std::vector<Change>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

}  // namespace

AppliedWrite ApplyWrite(Tree& tree, const StoreWrite& write, std::vector<Change>& changes) {
  try {
    if (write.kind == StoreWrite::Kind::Update) {
      WriteResult result = tree.Update(write.path, write.value);
      Take(result.changes, changes);
      return {JsonReply(200, result.written, tree.Tag(write.path)), std::move(result.written)};
    }
    if (write.ifMatch) {
      ConditionalResult outcome = tree.SetIfTag(write.path, write.value, *write.ifMatch);
      if (!outcome.written) return {JsonReply(412, outcome.current, outcome.tag), std::nullopt};
      Take(outcome.result.changes, changes);
      return {JsonReply(200, outcome.result.written, outcome.tag), std::move(outcome.result.written)};
    }
    WriteResult result = tree.Set(write.path, write.value);
    Take(result.changes, changes);
    return {JsonReply(200, result.written, tree.Tag(write.path)), std::move(result.written)};
  } catch (const InvalidInput& e) {
    return {ErrorReply(400, e.what()), std::nullopt};  // the tree refused it before changing anything
  }
}

}  // namespace treedb

#include "treedb/server/store.h"

#include "treedb/core/normalize.h"

namespace treedb {
namespace {

void Take(std::vector<Change>& from, std::vector<Change>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

// The answer to a write that was stored: the stored form, or nothing at all when asked for
// silence (an operator's import need not come back over the wire).
Reply WrittenReply(const StoreWrite& write, const Value& written, std::string tag) {
  if (!write.silent) return JsonReply(200, written, std::move(tag));
  Reply reply;
  reply.status = 204;
  reply.etag = std::move(tag);
  return reply;
}

}  // namespace

bool TagMatches(const Tree& tree, const Path& path, const std::string& condition) {
  const std::string tag = tree.Tag(path);
  return condition == "*" ? tag != ComputeTag(nullptr) : tag == condition;
}

std::vector<WriteMember> Members(const StoreWrite& write) {
  if (write.kind == StoreWrite::Kind::Set) return {{write.path, &write.value}};
  std::vector<WriteMember> members;
  for (auto it = write.value.begin(); it != write.value.end(); ++it)
    members.push_back({Join(write.path, ParsePath(it.key())), &it.value()});
  return members;
}

AppliedWrite ApplyWrite(Tree& tree, StoreWrite& write, std::vector<Change>& changes) {
  try {
    if (write.ifMatch && !TagMatches(tree, write.path, *write.ifMatch))
      return {JsonReply(412, tree.Get(write.path), tree.Tag(write.path)), std::nullopt, {}};
    AppliedWrite applied;
    if (write.rules != nullptr) {
      WriteVerdict verdict = write.rules->JudgeWrite(tree, Members(write), write.secret);
      if (verdict.refusal) return {ErrorReply(verdict.refusal->status, verdict.refusal->message), std::nullopt, {}};
      applied.seats = std::move(verdict.claims);
    } else {
      applied.seats = write.seats;
    }
    // A Set's value goes into the tree rather than being copied: an operator's import may be
    // hundreds of megabytes.
    const bool set = write.kind == StoreWrite::Kind::Set;
    WriteResult result = set ? tree.Set(write.path, std::move(write.value)) : tree.Update(write.path, write.value);
    Take(result.changes, changes);
    for (auto& seat : applied.seats) {
      seat.before = tree.FootprintAt(seat.seat);
      WriteResult taken = tree.Set(seat.seat, Value(seat.hash));
      Take(taken.changes, changes);
    }
    // What a Set wrote is, in stored form, exactly what now stands at its path.
    std::string tag = set ? ComputeTag(result.written) : tree.Tag(write.path);
    applied.reply = WrittenReply(write, result.written, std::move(tag));
    applied.written = std::move(result.written);
    return applied;
  } catch (const InvalidInput& e) {
    return {ErrorReply(400, e.what()), std::nullopt, {}};  // the tree refused it before changing anything
  }
}

}  // namespace treedb

#include "treedb/server/store.h"

#include "treedb/core/normalize.h"
#include "treedb/server/free_memory.h"

namespace treedb {
namespace {

void Take(std::vector<Change>& from, std::vector<Change>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

// The answer to a write that was stored: the stored form, or nothing at all when asked for
// silence (an operator's import need not come back over the wire).
Reply WrittenReply(const StoreWrite& write, const std::function<std::string()>& text, std::string tag) {
  Reply reply;
  reply.status = write.silent ? 204 : 200;
  if (!write.silent) reply.body = text();
  reply.etag = std::move(tag);
  return reply;
}

Reply WrittenReply(const StoreWrite& write, const Value& written, std::string tag) {
  return WrittenReply(
      write, [&] { return DumpJson(written); }, std::move(tag));
}

// A Set leaves exactly its stored form at its path, so its tag is that of the stored form's
// text, made once when it is the answer's body too.
Reply SetReply(const StoreWrite& write, const Value& written) {
  if (write.silent) return WrittenReply(write, written, ComputeTag(written));
  std::string body = DumpJson(written);
  std::string tag = TagOfText(body);
  return WrittenReply(
      write, [&] { return std::move(body); }, std::move(tag));
}

// Sets the hash of each seat a write took, noting what stood there first.
void TakeSeats(Tree& tree, std::vector<SeatClaim>& seats, std::vector<Change>& changes) {
  for (auto& seat : seats) {
    seat.before = tree.FootprintAt(seat.seat);
    WriteResult taken = tree.Set(seat.seat, Value(seat.hash));
    Take(taken.changes, changes);
  }
}

}  // namespace

bool TagMatches(const Tree& tree, const Path& path, const std::string& condition) {
  const std::string tag = tree.Tag(path);
  return condition == "*" ? tag != ComputeTag(nullptr) : tag == condition;
}

void MakeValue(StoreWrite& write) {
  if (!write.built) return;
  write.value = write.built->ToValue();
  write.built.reset();
}

const std::vector<WriteMember>& Members(const StoreWrite& write) {
  // Refilled in place: a small write's path is copied into room that is already there.
  thread_local std::vector<WriteMember> members;
  if (write.kind == StoreWrite::Kind::Set) {
    members.resize(1);
    members[0].path = write.path;
    members[0].value = &write.value;
    return members;
  }
  members.resize(write.value.size());
  auto member = members.begin();
  for (auto it = write.value.begin(); it != write.value.end(); ++it, ++member)
    *member = {Join(write.path, ParsePath(it.key())), &it.value()};
  return members;
}

AppliedWrite ApplyWrite(Tree& tree, StoreWrite& write, std::vector<Change>& changes, const KeepWritten& keep) {
  try {
    if (write.ifMatch && !TagMatches(tree, write.path, *write.ifMatch))
      return {JsonReply(412, tree.Get(write.path), tree.Tag(write.path)), {}};
    AppliedWrite applied;
    if (write.rules != nullptr) {
      MakeValue(write);
      WriteVerdict verdict = write.rules->JudgeWrite(tree, Members(write), write.secret);
      if (verdict.refusal) return {ErrorReply(verdict.refusal->status, verdict.refusal->message), {}};
      applied.seats = std::move(verdict.claims);
    } else {
      applied.seats = write.seats;
    }
    if (write.built) {
      // Built on the connection's thread: answered, tagged and kept from its nodes, which the
      // tree then adopts.
      const BuiltValue& built = *write.built;
      applied.reply = WrittenReply(
          write, [&] { return built.Json(); }, built.Tag());
      if (keep) {
        const Footprint before = tree.FootprintAt(write.path);
        keep(nullptr, &built, &before);
      }
      Tree::PreparedSet prepared = tree.PrepareBuiltSet(write.path, std::move(*write.built));
      write.built.reset();
      Take(prepared.changes, changes);
      tree.ApplySet(std::move(prepared));
      TakeSeats(tree, applied.seats, changes);
    } else if (write.kind == StoreWrite::Kind::Set) {
      // Answered and kept from the stored form before the tree takes it apart.
      Tree::PreparedSet prepared = tree.PrepareSet(write.path, std::move(write.value));
      applied.reply = SetReply(write, prepared.value);
      if (keep) keep(prepared.value, nullptr, &prepared.before);
      Take(prepared.changes, changes);
      // Each part of a large value is given back as soon as its nodes exist.
      tree.ApplySet(std::move(prepared), write.large ? [] { ReturnFreeMemory(); } : std::function<void()>());
      TakeSeats(tree, applied.seats, changes);
    } else {
      WriteResult result = tree.Update(write.path, write.value);
      Take(result.changes, changes);
      TakeSeats(tree, applied.seats, changes);
      applied.reply = WrittenReply(write, result.written, tree.Tag(write.path));
      if (keep) keep(result.written, nullptr, nullptr);
    }
    return applied;
  } catch (const InvalidInput& e) {
    return {ErrorReply(400, e.what()), {}};  // the tree refused it before changing anything
  }
}

}  // namespace treedb

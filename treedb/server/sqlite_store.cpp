#include "treedb/server/sqlite_store.h"

#include "treedb/server/log.h"

#include <map>

namespace treedb {

SqliteStore::SqliteStore(const std::filesystem::path& dir, Storage::Sync sync) : storage_(dir, sync) {}

void SqliteStore::Open(Tree& tree, const SeedReader& seed) {
  storage_.Load(tree);
  if (!seed || !storage_.Empty()) return;
  std::optional<std::string> text = seed();
  if (!text) return;
  BuiltValue built = BuildStoredForm(*text, 0);
  text.reset();
  // The rows are read from the built nodes before the tree takes them, and stored while it
  // builds its indexes.
  storage_.StartFill([&](const auto& row) {
    built.ForEachRow({}, [&](const StoredScalar& scalar) { row(scalar.path, scalar.json); });
  });
  tree.ApplySet(tree.PrepareBuiltSet({}, std::move(built)));
  try {
    storage_.FinishFill();
  } catch (...) {
    // Only what is stored may be served.
    storage_.Load(tree);
    throw;
  }
}

void SqliteStore::Start(StoreHost& host) { host_ = &host; }

SqliteStore::Before SqliteStore::FootprintsBefore(const Tree& tree, const StoreWrite& write) {
  Before before;
  if (write.kind == StoreWrite::Kind::Set) {
    before.set = tree.FootprintAt(write.path);
    return before;
  }
  for (auto it = write.value.begin(); it != write.value.end(); ++it) {
    Path full = Join(write.path, ParsePath(it.key()));
    const Footprint footprint = tree.FootprintAt(full);
    before.updated.emplace(std::move(full), footprint);
  }
  return before;
}

void SqliteStore::Persist(const StoreWrite& write, const Value& written, const BuiltValue* built,
                          const Before& before) {
  if (built != nullptr) {
    storage_.Write(write.path, *built, before.set);
    return;
  }
  if (write.kind == StoreWrite::Kind::Set) {
    storage_.Write(write.path, written, before.set);
    return;
  }
  for (auto it = written.begin(); it != written.end(); ++it) {
    const Path full = Join(write.path, ParsePath(it.key()));
    storage_.Write(full, it.value(), before.updated.at(full));
  }
}

void SqliteStore::Commit(std::vector<StoreWrite> batch) {
  if (batch.empty()) return;
  std::vector<Reply> replies(batch.size());
  std::vector<Change> changes;
  try {
    storage_.Begin();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Before before = FootprintsBefore(host_->CurrentTree(), batch[i]);
      AppliedWrite applied =
          ApplyWrite(host_->CurrentTree(), batch[i], changes,
                     [&](const Value& written, const BuiltValue* built) { Persist(batch[i], written, built, before); });
      for (const auto& seat : applied.seats) storage_.Write(seat.seat, Value(seat.hash), seat.before);
      replies[i] = std::move(applied.reply);
    }
    storage_.Commit();
  } catch (const std::exception& e) {
    // A storage failure (or running out of memory midway): nothing of the batch may stand.
    Log(LogLevel::Error, "store_error",
        {{"operation", "commit"}, {"writes_refused", batch.size()}, {"message", e.what()}});
    storage_.Rollback();
    // The tree already holds the abandoned writes; the database holds the truth.
    std::unique_ptr<Tree> rebuilt = host_->NewTree();
    storage_.Load(*rebuilt);
    host_->ReplaceTree(std::move(rebuilt), false);
    for (auto& write : batch) write.done(ErrorReply(500, "the write could not be stored"));
    return;
  }
  ++commits_;
  // Only now, with the commit durable, do answers and events leave.
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(replies[i]));
  host_->Publish(changes);
}

void SqliteStore::Sync(std::function<void(std::optional<Reply> failure)> ready) { ready(std::nullopt); }

void SqliteStore::CheckHealth(std::function<void(std::string problem)> done) {
  try {
    storage_.Empty();
    done("");
  } catch (const std::exception& e) {
    done(e.what());
  }
}

std::function<void(const std::filesystem::path& target)> SqliteStore::OnlineCopy() const {
  return [file = storage_.File()](const std::filesystem::path& target) { BackUpDatabase(file, target); };
}

}  // namespace treedb

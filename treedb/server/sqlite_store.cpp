#include "treedb/server/sqlite_store.h"

#include "treedb/server/free_memory.h"
#include "treedb/server/log.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <map>
#include <utility>

namespace treedb {

SqliteStore::SqliteStore(const std::filesystem::path& dir, Storage::Sync sync, boost::asio::io_context* io)
    : storage_(dir, sync), io_(io) {}

SqliteStore::~SqliteStore() {
  if (!storage_.Filling()) return;
  try {
    storage_.FinishFill();
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "seed_not_stored", {{"message", e.what()}});
  }
}

void SqliteStore::Open(Tree& tree, const SeedReader& seed) {
  storage_.Load(tree);
  if (!seed || !storage_.Empty()) return;
  std::optional<std::string> text = seed();
  if (!text) return;
  BuiltValue built = BuildStoredForm(*text, 0);
  text.reset();
  Tree::PreparedSet prepared = tree.PrepareBuiltSet({}, std::move(built));
  // The rows are read from the nodes while the tree builds its indexes over them, and stored on
  // a thread of their own while the server starts. Until they are in place, the seed file is
  // what holds them: a crash leaves the database empty, and the next start seeds it again. No
  // write is stored before them (SettleSeed). Rows the tree refused are never stored: StartFill
  // abandons the fill when this throws.
  storage_.StartFill([&](const auto& row) {
    tree.ApplySetReadingRows(std::move(prepared), [&](const StoredScalar& scalar) { row(scalar.path, scalar.json); });
  });
  seed_->pending = true;
}

void SqliteStore::Start(StoreHost& host) {
  host_ = &host;
  if (!seed_->pending || io_ == nullptr) return;
  // The loop outlives the store; the store waits for the fill's thread before it goes, and a
  // task left in the loop then is never run.
  storage_.WhenFillReady([this, io = io_] { boost::asio::post(*io, [this] { SettleSeed(); }); });
}

void SqliteStore::SettleSeed() {
  if (!storage_.Filling()) return;
  std::string failure;
  try {
    storage_.FinishFill();
    Log(LogLevel::Info, "seed_stored", {{"file", storage_.File()}});
    // The rows waited in memory for SQLite: give it back rather than keep it for the life of
    // the server.
    ReturnFreeMemory();
  } catch (const std::exception& e) {
    // The reason names files of the server's: it goes to the log, not to clients.
    failure = "the seed could not be stored; restart the server to seed again";
    Log(LogLevel::Error, "seed_not_stored", {{"message", e.what()}});
    std::unique_ptr<Tree> stored = host_->NewTree();
    storage_.Load(*stored);
    host_->ReplaceTree(std::move(stored), true);
  }
  {
    std::lock_guard lock(seed_->mutex);
    seed_->pending = false;
    seed_->failure = std::move(failure);
    seed_->settled.notify_all();
  }
  for (auto& task : std::exchange(waitingForSeed_, {})) task();
}

bool SqliteStore::WaitsForSeed() const {
  // Without a loop to be called back on (tests, tools), the caller waits for the rows instead.
  return io_ != nullptr && storage_.Filling();
}

SqliteStore::UpdatedBefore SqliteStore::FootprintsBefore(const Tree& tree, const StoreWrite& write) {
  UpdatedBefore before;
  if (write.kind != StoreWrite::Kind::Update) return before;
  for (auto it = write.value.begin(); it != write.value.end(); ++it) {
    Path full = Join(write.path, ParsePath(it.key()));
    const Footprint footprint = tree.FootprintAt(full);
    before.emplace(std::move(full), footprint);
  }
  return before;
}

void SqliteStore::Persist(const StoreWrite& write, const Value& written, const BuiltValue* built, const Footprint* set,
                          const UpdatedBefore& updated) {
  if (built != nullptr) {
    storage_.Write(write.path, *built, *set);
    return;
  }
  if (write.kind == StoreWrite::Kind::Set) {
    storage_.Write(write.path, written, *set);
    return;
  }
  for (auto it = written.begin(); it != written.end(); ++it) {
    const Path full = Join(write.path, ParsePath(it.key()));
    storage_.Write(full, it.value(), updated.at(full));
  }
}

void SqliteStore::Commit(std::vector<StoreWrite> batch) {
  if (batch.empty()) return;
  if (WaitsForSeed()) {
    waitingForSeed_.push_back(
        [this, waiting = std::make_shared<std::vector<StoreWrite>>(std::move(batch))] { Commit(std::move(*waiting)); });
    return;
  }
  SettleSeed();
  if (!seed_->failure.empty()) {
    // A write stored without the seed would keep the next start from seeding.
    for (auto& write : batch) write.done(ErrorReply(503, seed_->failure));
    return;
  }
  std::vector<Reply> replies(batch.size());
  std::vector<Change> changes;
  try {
    storage_.Begin();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // A Set's footprint comes with it; an update's members are each looked up before.
      const UpdatedBefore updated = FootprintsBefore(host_->CurrentTree(), batch[i]);
      AppliedWrite applied = ApplyWrite(host_->CurrentTree(), batch[i], changes,
                                        [&](const Value& written, const BuiltValue* built, const Footprint* set) {
                                          Persist(batch[i], written, built, set, updated);
                                        });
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
  if (WaitsForSeed()) {
    waitingForSeed_.push_back([this, done = std::move(done)] { CheckHealth(done); });
    return;
  }
  SettleSeed();
  if (!seed_->failure.empty()) return done(seed_->failure);
  try {
    storage_.Empty();
    done(storage_.ApplyProblem());
  } catch (const std::exception& e) {
    done(e.what());
  }
}

std::optional<Store::JournalBacklog> SqliteStore::Backlog() const {
  return JournalBacklog{storage_.Unapplied(), !storage_.ApplyProblem().empty()};
}

std::function<void(const std::filesystem::path& target)> SqliteStore::OnlineCopy() const {
  return [file = storage_.File(), seed = seed_, catchUp = storage_.CatchUp()](const std::filesystem::path& target) {
    {
      // A copy of the database without the seed's rows would be a copy of nothing.
      std::unique_lock lock(seed->mutex);
      // Bounded, so that a server stopped before the seed was in place never waits on a copy.
      if (!seed->settled.wait_for(lock, std::chrono::minutes(1), [&] { return !seed->pending; }))
        throw StorageError("the seed is still being stored; try again later");
      if (!seed->failure.empty()) throw StorageError(seed->failure);
    }
    // Every write answered before the copy began is in it.
    catchUp();
    BackUpDatabase(file, target);
  };
}

}  // namespace treedb

#pragma once
// The embedded store: the tree in one SQLite database (storage.h) that only this server writes.
//
// A batch is applied to the tree and to one commit of the storage, and only once that is
// durable (in the storage's journal) are the answers and then the events sent: an answered
// write, and every event a subscriber saw, survive a crash. When a commit fails, the tree is
// rebuilt from what is stored, so it again holds exactly that.

#include "treedb/server/storage.h"
#include "treedb/server/store.h"

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace treedb {

class SqliteStore : public Store {
 public:
  // Opens (creating when needed) DIR/treedb.sqlite; throws StorageError. `io`, when given, is
  // the database thread's loop: a seed still being stored when the server starts (see Open) is
  // put in place from it as soon as its rows are written, and writes and health checks that
  // come before wait on the loop for that. Without it, the first write waits for the rows.
  SqliteStore(const std::filesystem::path& dir, Storage::Sync sync, boost::asio::io_context* io = nullptr);
  ~SqliteStore() override;

  void Open(Tree& tree, const SeedReader& seed) override;
  void Start(StoreHost& host) override;
  void Commit(std::vector<StoreWrite> batch) override;
  void Sync(std::function<void(std::optional<Reply> failure)> ready) override;
  void CheckHealth(std::function<void(std::string problem)> done) override;
  std::uint64_t AppliedRevision() const override { return commits_; }
  std::optional<std::uint64_t> SizeBytes() const override { return storage_.SizeBytes(); }
  std::optional<JournalBacklog> Backlog() const override;
  std::function<void(const std::filesystem::path& target)> OnlineCopy() const override;
  bool JudgesWhenApplying() const override { return true; }
  bool TakesBuiltValues() const override { return true; }
  std::string Name() const override { return "sqlite"; }

 private:
  // What the tree held at each place an update writes, read before the update.
  using UpdatedBefore = std::map<Path, Footprint>;

  // Where the seed stands, shared with backups taken on other threads.
  struct SeedState {
    std::mutex mutex;
    std::condition_variable settled;
    bool pending = false;  // its rows are still being stored
    std::string failure;   // why it could not be stored
  };

  // Puts the seed's rows in place, waiting for them if need be; on failure the tree goes back
  // to what is stored and every write is refused until a restart seeds again. Then runs what
  // waited for them.
  void SettleSeed();
  // True while a commit or health check must wait in waitingForSeed_ for the seed's rows: on
  // the database thread's loop it waits there instead of on the thread, which goes on
  // answering reads from the seeded tree meanwhile.
  bool WaitsForSeed() const;

  // Nothing for a Set: ApplyWrite hands its footprint to Persist.
  static UpdatedBefore FootprintsBefore(const Tree& tree, const StoreWrite& write);
  // `set` is a Set's footprint, `updated` an update's.
  void Persist(const StoreWrite& write, const Value& written, const BuiltValue* built, const Footprint* set,
               const UpdatedBefore& updated);

  Storage storage_;
  boost::asio::io_context* io_;
  std::shared_ptr<SeedState> seed_ = std::make_shared<SeedState>();
  std::vector<std::function<void()>> waitingForSeed_;  // in the order they came
  StoreHost* host_ = nullptr;
  std::uint64_t commits_ = 0;
};

}  // namespace treedb

#pragma once
// MemoryDatabase: the database client over a tree in this process, for tests and for playing
// without a server ("memory:"). Deterministic: a write changes the tree at once, and every
// completion and change report is posted to the main-thread queue in the order the calls were
// made, so it runs at the start of the next frame (or the next RunPending).

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/database/database_client.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread_queue.h"

namespace platform {

class MemoryDatabase : public DatabaseClient {
 public:
  MemoryDatabase(MainThreadQueue& mainThread, Log& log);
  ~MemoryDatabase() override;

  // The value stored at `path` (null when absent), read at once, for tests.
  DatabaseJson Stored(const DatabasePath& path) const;
  // Stores `value` at `path` at once without reporting the change to subscriptions, for tests
  // and for seeding. Throws std::invalid_argument when the value cannot be stored there.
  void Replace(const DatabasePath& path, const DatabaseJson& value);
  // Writes `value` at `path` as a client write would, reporting the change to subscriptions.
  void Seed(const DatabasePath& path, const DatabaseJson& value);

  // While unreachable, reads and conditional writes fail and writes are dropped with a warning,
  // as with a server that is down.
  void SetReachable(bool reachable) { reachable_ = reachable; }

 protected:
  void Read(const DatabasePath& path, const DatabaseQueryShape& query, ReadDone done) override;
  void Write(const DatabasePath& path, DatabaseJson value) override;
  void Subscribe(const DatabasePath& path, ChangeReport report) override;
  void Transact(const DatabasePath& path, UpdateFunction update, TransactDone done) override;

 private:
  struct Subscriber {
    DatabasePath path;
    std::shared_ptr<ChangeReport> report;
    DatabaseJson lastReported;
    bool reported = false;
  };
  // Stores the value and posts a report to every subscriber whose value really changed.
  // Throws std::invalid_argument when the value cannot be stored there.
  void Store(const DatabasePath& path, const DatabaseJson& value);
  void Report(Subscriber& subscriber, const DatabaseJson& value);

  MainThreadQueue& mainThread_;
  Log& log_;
  // The tree of the database, kept behind the implementation.
  struct Tree;
  std::unique_ptr<Tree> tree_;
  bool reachable_ = true;
  std::unordered_map<std::uint64_t, Subscriber> subscribers_;
  // Lets posted conditional writes see that this client is gone when the queue outlives it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform

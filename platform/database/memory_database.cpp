/*
 * Answers the client calls from one treedb::Tree, translating paths, queries and values between
 * the two sides. Write, Seed and Transact meet in Store, which sets the tree and passes the value
 * at each changed subscribed path to Report; Replace sets the tree alone. Read and Report work out
 * their answer during the call and queue only its delivery, while Transact queues its whole read,
 * update and store.
 */
#include "platform/database/memory_database.h"

#include "treedb/core/path.h"
#include "treedb/core/tree.h"

namespace platform {

namespace {

constexpr const char* kUnreachable = "the database cannot be reached";

// Order::None returns before the filters are looked at, so equalTo and limitToLast count only
// together with Key or Child order.
treedb::Query ToTreeQuery(const DatabaseQueryShape& shape) {
  treedb::Query query;
  switch (shape.order) {
    case DatabaseQueryShape::Order::None:
      return query;
    case DatabaseQueryShape::Order::Key:
      query.orderBy = treedb::OrderBy::Key;
      break;
    case DatabaseQueryShape::Order::Child:
      query.orderBy = treedb::OrderBy::Child;
      query.child = {shape.child};
      break;
  }
  if (shape.equalTo) query.equalTo = treedb::Value(*shape.equalTo);
  if (shape.limitToLast) query.limitToLast = static_cast<std::size_t>(*shape.limitToLast);
  return query;
}

// The root path has no keys, and back() on an empty path would be undefined, so the root gets an
// empty key.
std::string LastKey(const DatabasePath& path) { return path.empty() ? std::string() : path.back(); }

}  // namespace

struct MemoryDatabase::Tree {
  treedb::Tree tree;
};

MemoryDatabase::MemoryDatabase(MainThreadQueue& mainThread, Log& log)
    : mainThread_(mainThread), log_(log), tree_(std::make_unique<Tree>()) {}

MemoryDatabase::~MemoryDatabase() = default;

DatabaseJson MemoryDatabase::Stored(const DatabasePath& path) const { return tree_->tree.Get(path); }

void MemoryDatabase::Replace(const DatabasePath& path, const DatabaseJson& value) { tree_->tree.Set(path, value); }

void MemoryDatabase::Seed(const DatabasePath& path, const DatabaseJson& value) { Store(path, value); }

void MemoryDatabase::Read(const DatabasePath& path, const DatabaseQueryShape& query, ReadDone done) {
  // The result is taken now and moved into the task: a write made after this call but before the
  // queue runs does not show in it.
  DatabaseResult result = reachable_
                              ? DatabaseResult::FromJson(LastKey(path), tree_->tree.Find(path, ToTreeQuery(query)))
                              : DatabaseResult::Failure(kUnreachable);
  mainThread_.Post([done = std::move(done), result = std::move(result)] { done(result); });
}

void MemoryDatabase::Write(const DatabasePath& path, DatabaseJson value) {
  if (!reachable_) {
    log_.Warning("database write to " + treedb::FormatPath(path) + " dropped: " + kUnreachable);
    return;
  }
  // Write has no completion to carry a refusal, so the exception ends here and the log is its only
  // trace.
  try {
    Store(path, value);
  } catch (const treedb::InvalidInput& e) {
    log_.Warning("database write to " + treedb::FormatPath(path) + " refused: " + e.what());
  }
}

void MemoryDatabase::Subscribe(const DatabasePath& path, ChangeReport report) {
  treedb::SubscriptionId id = tree_->tree.Subscribe(path);
  Subscriber& subscriber = subscribers_[id];
  subscriber.path = path;
  // Shared because every posted report holds its own reference, so the callback stays alive in the
  // queue even after this client and its subscribers_ are gone.
  subscriber.report = std::make_shared<ChangeReport>(std::move(report));
  Report(subscriber, tree_->tree.Get(path));
}

void MemoryDatabase::Transact(const DatabasePath& path, UpdateFunction update, TransactDone done) {
  // The update runs from the queue, like the continuations, so that it never runs inside the
  // caller's own call.
  mainThread_.Post(
      [this, alive = std::weak_ptr<bool>(alive_), path, update = std::move(update), done = std::move(done)] {
        // Must come before any use of a member, since `this` dangles once the client is destroyed;
        // `done` is then not called.
        if (alive.expired()) return;
        // Checked when the task runs, so a change of reachability after the call to Transact still
        // counts.
        if (!reachable_) {
          done(false, DatabaseResult::Failure(kUnreachable));
          return;
        }
        treedb::Value current = tree_->tree.Get(path);
        std::optional<DatabaseJson> next = update(DatabaseResult::FromJson(LastKey(path), current));
        if (!next) {
          // No value from `update` means it declined: nothing is stored, and `done` gets false
          // with the value it was shown.
          done(false, DatabaseResult::FromJson(LastKey(path), current));
          return;
        }
        try {
          Store(path, *next);
        } catch (const treedb::InvalidInput& e) {
          done(false, DatabaseResult::Failure(std::string("refused: ") + e.what()));
          return;
        }
        // Read back from the tree, so the caller sees what is stored, not what was handed in. This
        // runs directly, ahead of the reports that Store has just posted.
        done(true, DatabaseResult::FromJson(LastKey(path), tree_->tree.Get(path)));
      });
}

void MemoryDatabase::Store(const DatabasePath& path, const DatabaseJson& value) {
  treedb::WriteResult result = tree_->tree.Set(path, value);
  for (const treedb::Change& change : result.changes) {
    // Read once per changed path and shared by all subscribers of that path.
    treedb::Value now = tree_->tree.Get(change.subscribedPath);
    for (treedb::SubscriptionId id : change.subscribers) {
      auto it = subscribers_.find(id);
      if (it != subscribers_.end()) Report(it->second, now);
    }
  }
}

void MemoryDatabase::Report(Subscriber& subscriber, const DatabaseJson& value) {
  // The first report always goes out; later ones only when the value differs.
  if (subscriber.reported && subscriber.lastReported == value) return;
  subscriber.reported = true;
  // Remembered when posted, not when delivered, so two writes in one frame that go from 1 to 2 and
  // back to 1 post both reports, in that order.
  subscriber.lastReported = value;
  mainThread_.Post([report = subscriber.report, result = DatabaseResult::FromJson(LastKey(subscriber.path), value)] {
    (*report)(result);
  });
}

}  // namespace platform

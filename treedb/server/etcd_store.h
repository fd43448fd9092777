#pragma once
// The shared store: the tree in an etcd cluster that many front ends use at once.
//
// Keys, under the prefix P (--store-prefix):
//   P/t<path>   one key per scalar, like the SQLite rows ("P/t/Games/7/state" -> "\"waiting\""),
//               so a node is the range [P/t<path>, P/t<path>0), read in one request
//   P/gs<path>  guard touched by every write at exactly <path>
//   P/gb<path>  guard touched by every write below <path>
//   P/log       the writes of the last transaction, as JSON; its history is the change feed
//
// Every front end keeps the whole tree in memory, as with SQLite, and applies the writes of
// every front end, its own included, in the order of etcd's revisions, from one watch of P/log.
// A write is one transaction: it replaces the scalars at, above and below its path, touches its
// guards and records itself in P/log, and it is guarded by the revision R this front end had
// applied when it built it: it commits only when no guard at, above or below its path changed
// after R. So what it computed against the tree at R is still true when it commits, two front
// ends can never both win a conditional write, and a transaction sent twice (a lost answer)
// commits at most once. A write is answered once the watch brings it back, with the answer
// ApplyWrite gives, so every front end answers and sends events exactly as SQLite would.
//
// A client's write is judged by the rules where it is built, against the tree at R, and also
// guarded by the records it was judged on and their seats. The seats it takes are written in
// the same transaction and named in its log entry (their hashes, never a device's secret), so
// every front end keeps them as etcd does without judging the write again.
//
// A read first asks etcd for the revision of P/log and waits until the watch has applied it, so
// it sees every write answered before it, through any front end. A watch that breaks resumes
// from the last applied revision; when etcd has compacted that revision away, the tree is read
// afresh and every subscriber gets a new put.

#include "treedb/server/etcd_client.h"
#include "treedb/server/store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <map>
#include <unordered_map>

namespace treedb {

class EtcdStore : public Store {
 public:
  // `endpoints` are the members' "HOST:PORT"; `prefix` is the first part of every key.
  EtcdStore(boost::asio::io_context& io, std::vector<std::string> endpoints, std::string prefix);
  ~EtcdStore() override;

  void Open(Tree& tree, const SeedReader& seed) override;
  void Start(StoreHost& host) override;
  void Commit(std::vector<StoreWrite> batch) override;
  void Sync(std::function<void(std::optional<Reply> failure)> ready) override;
  void CheckHealth(std::function<void(std::string problem)> done) override;
  std::uint64_t AppliedRevision() const override { return static_cast<std::uint64_t>(applied_); }
  // Judged where its transaction is built, and refused only once this tree has caught up: a
  // judgement on arrival could refuse a record made a moment ago through another front end.
  bool JudgesWhenApplying() const override { return true; }
  std::string Name() const override { return "etcd"; }

 private:
  struct Loaded {
    std::int64_t revision = 0;  // etcd's revision the tree was read at
    bool seeded = false;        // P/log exists: someone has written (or seeded) this database
  };
  struct Awaiting {
    StoreWrite write;
    std::int64_t committed = 0;  // the revision it committed at; 0 while its transaction is out
  };
  struct Waiter {
    std::int64_t revision;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(std::optional<Reply>)> ready;
  };

  struct Transaction;

  // Runs the event loop until `done` is set: for Open, before the server's loop runs.
  void RunUntil(const bool& done);
  // Reads the whole tree into `tree` (which must outlive the load).
  void Load(Tree& tree, std::function<void(std::optional<Loaded>, std::string error)> done);
  void LoadPage(Tree& tree, std::string from, std::int64_t revision,
                std::function<void(std::optional<Loaded>, std::string error)> done);
  void Watch();
  void OnWatchMessage(const Value& message);
  void ApplyLog(const std::string& text, std::int64_t revision);
  void Resync();
  void SendNext();
  bool Add(Transaction& transaction, StoreWrite& write, const WriteVerdict& verdict);
  // The answer to a write that cannot go out as it stands against this tree (a 412, or the
  // rules' refusal), or nothing, with the rules' verdict then.
  std::optional<Reply> Refusal(const StoreWrite& write, WriteVerdict& verdict) const;
  void CheckAfterCatchingUp(StoreWrite write);
  void Sent(std::vector<std::string> ids, EtcdClient::Answer answer);
  void WaitFor(std::int64_t revision, std::function<void(std::optional<Reply>)> ready);
  void CheckWaiters();
  void Sweep();

  std::string Key(const char* kind, const Path& path) const;

  boost::asio::io_context& io_;
  EtcdClient client_;
  std::string prefix_;
  std::string logKey_;
  StoreHost* host_ = nullptr;
  std::int64_t applied_ = 0;  // the revision the tree holds
  std::string frontEnd_;      // names this server's writes in P/log
  std::uint64_t nextWrite_ = 1;
  std::deque<StoreWrite> queue_;                        // waiting for a transaction
  std::size_t inFlight_ = 0;                            // transactions sent, not yet answered
  std::unordered_map<std::string, Awaiting> awaiting_;  // sent, by id, until the watch applies it
  std::vector<Waiter> waiters_;
  std::unique_ptr<EtcdClient::Watch> watch_;
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer sweep_;
  bool resyncing_ = false;
  std::unique_ptr<Tree> incoming_;  // being read afresh after a compaction
};

}  // namespace treedb

#pragma once
// Where the database keeps its tree: the seam between the server and a storage engine.
//
// Every server holds the whole tree in memory (core/tree.h) and answers reads and queries from
// it. A store makes writes durable and decides in which order they take effect; a store that
// several servers share also brings the writes of the others into this server's tree. Two
// stores exist: SQLite (sqlite_store.h), which only this process writes to, and etcd
// (etcd_store.h), which many front ends share.
//
// Everything here runs on the database thread, the one that owns the tree; completions are
// called on it too.

#include "treedb/core/path.h"
#include "treedb/core/tree.h"
#include "treedb/core/tree_builder.h"
#include "treedb/core/value.h"
#include "treedb/server/reply.h"
#include "treedb/server/rules.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace treedb {

// One write in stored form, waiting for its commit.
struct StoreWrite {
  enum class Kind { Set, Update };
  Kind kind = Kind::Set;
  Path path;
  // Set: the stored-form value (null deletes). Update: an object of paths below `path` ("a" or
  // "a/b") to stored-form values.
  Value value;
  // Set only, instead of `value`: the stored form built from the body's text on the connection's
  // thread, for a store that TakesBuiltValues and a write no rules judge.
  std::shared_ptr<BuiltValue> built;   // held by this write alone
  std::optional<std::string> ifMatch;  // Set only: write only while the value has this tag ("*": any value)
  bool silent = false;                 // answer 204 without the written value
  bool large = false;                  // a body of many megabytes: memory it frees goes back at once
  // The rules that judge the write when it is applied, or nullptr for the operator's. They
  // judge it against the tree as the writes before it leave it, so that of two writers in one
  // commit only one can take an empty seat.
  const Rules* rules = nullptr;
  std::optional<std::string> secret;  // the writing device's secret, for owned records
  // Seats that a write judged where it was made takes (`rules` is nullptr then): set with it,
  // as a shared store's other front ends apply it.
  std::vector<SeatClaim> seats;
  std::function<void(Reply)> done;  // called once: 200/204, 400, 403, 412, or 500/503 when not stored
};

// True when the value at `path` meets a write's If-Match `condition`: its tag, or "*" for any
// value that exists.
bool TagMatches(const Tree& tree, const Path& path, const std::string& condition);

// Makes a built Set one of a value: for rules, which judge values, and for a store that does not
// take built values.
void MakeValue(StoreWrite& write);

// The members the rules judge: a Set's one value, or each child an Update names. They point
// into `write`, which must outlive them, and are good until the next call on this thread.
const std::vector<WriteMember>& Members(const StoreWrite& write);

struct AppliedWrite {
  Reply reply;  // 200 (or 204) with the new tag, 412, or 400/403
  // When written: the seats of records the write took, already set in the tree; a store keeps
  // each (a Set of the hash at the seat) in the same commit as the write.
  std::vector<SeatClaim> seats;
};

// Applies one write to `tree`: a 200 with the written value and the new tag, a 412 with the
// current value, a 403 or 400 when the rules refuse it, or a 400 when the tree refuses it,
// changing nothing then; the changes it causes are appended to `changes`. Every store applies
// writes through this, so the answers and events are the same whichever store keeps them.
// When the write is made, `keep` (if given) is called once with what was written in stored form
// (Set: the value, or `built` for a built Set, `written` then null; Update: by path), before the
// seats are set, and for a Set with what the tree held at its path before (`before`; null for an
// Update, whose members land at places of their own). A Set's value is then taken apart into the tree, never copied, and a built one
// adopted as it is: an operator's import may be hundreds of megabytes, which should not stand
// whole beside the nodes made of it.
class KeepWritten {
 public:
  KeepWritten() = default;
  // Borrows `keep` for the call it is passed to: unlike a std::function, nothing is copied or
  // allocated for a write.
  template <typename Keep>
  requires(!std::is_same_v<std::remove_cvref_t<Keep>, KeepWritten> &&
           std::is_invocable_v<Keep&, const Value&, const BuiltValue*, const Footprint*>)
      KeepWritten(Keep&& keep)  // NOLINT(google-explicit-constructor): passed as a lambda
      : keep_(const_cast<void*>(static_cast<const void*>(&keep))),
        call_([](void* k, const Value& written, const BuiltValue* built, const Footprint* before) {
          (*static_cast<std::remove_reference_t<Keep>*>(k))(written, built, before);
        }) {}

  explicit operator bool() const { return call_ != nullptr; }
  void operator()(const Value& written, const BuiltValue* built, const Footprint* before) const {
    call_(keep_, written, built, before);
  }

 private:
  void* keep_ = nullptr;
  void (*call_)(void*, const Value&, const BuiltValue*, const Footprint*) = nullptr;
};
AppliedWrite ApplyWrite(Tree& tree, StoreWrite& write, std::vector<Change>& changes, const KeepWritten& keep = {});

// What a store needs of the database it serves (DatabaseService).
class StoreHost {
 public:
  virtual ~StoreHost() = default;
  // The tree the store keeps current.
  virtual Tree& CurrentTree() = 0;
  // An empty tree with the database's declared indexes, for a store to rebuild into.
  virtual std::unique_ptr<Tree> NewTree() const = 0;
  // Changes of the tree to send to subscribers; a store hands them over after it has answered
  // the writes that caused them.
  virtual void Publish(const std::vector<Change>& changes) = 0;
  // Swaps in a tree rebuilt from storage and registers every open subscription on it. With
  // `announce`, each subscriber is sent its value afresh as a put of the whole path (the store
  // could not tell which changes it missed); without, nothing is sent (nothing it saw changed).
  virtual void ReplaceTree(std::unique_ptr<Tree> tree, bool announce) = 0;
};

// Reads the seed's JSON text, or gives nothing when there is none. Called only when nothing is
// stored yet: a seed of a million matches takes seconds to parse, which a restart need not spend.
using SeedReader = std::function<std::optional<std::string>()>;

// A storage engine. Implementations report failures through the replies they hand out, never
// by throwing, once Open has returned.
class Store {
 public:
  virtual ~Store() = default;

  // Fills the empty `tree` with what is stored, blocking. When nothing is stored yet and
  // `seed` is given, stores what it reads first (once, even when several servers start
  // together). Throws std::runtime_error, naming the store and the reason, when it cannot, or
  // InvalidInput when the seed is not JSON that can be stored.
  virtual void Open(Tree& tree, const SeedReader& seed) = 0;

  // Starts working for `host` (a shared store starts its change feed here). Called once, after
  // Open and before anything below.
  virtual void Start(StoreHost& host) = 0;

  // Commits a batch of writes in order. Each write is applied to the host's tree with
  // ApplyWrite, and its `done` is called only once it is durable; the changes go to
  // host.Publish after the answers. A write that cannot be stored is answered 500 (or 503 when
  // the store does not answer) and leaves the tree as it was.
  virtual void Commit(std::vector<StoreWrite> batch) = 0;

  // Calls `ready(nullopt)` once the host's tree holds every write that anyone had committed
  // when Sync was called, so a read that follows sees them; at once for a store that only this
  // server writes to. Calls `ready` with a failure answer when the store cannot tell.
  virtual void Sync(std::function<void(std::optional<Reply> failure)> ready) = 0;

  // Asks whether the store answers: `done("")` when it does, else `done(reason)`.
  virtual void CheckHealth(std::function<void(std::string problem)> done) = 0;

  // The revision of the last write applied to the tree: a number that grows with every commit
  // (the SQLite store counts its commits since start; etcd's is the cluster's revision).
  virtual std::uint64_t AppliedRevision() const = 0;

  // Bytes the store takes on disk, when this server can tell.
  virtual std::optional<std::uint64_t> SizeBytes() const { return std::nullopt; }

  // For a store that answers commits from a journal of its own and applies them to its
  // database later: how many wait to be applied, and whether applying them fails just now.
  struct JournalBacklog {
    std::uint64_t records = 0;
    bool failing = false;
  };
  virtual std::optional<JournalBacklog> Backlog() const { return std::nullopt; }

  // A function that writes a consistent copy of everything stored to a file, callable on any
  // thread while the server goes on serving, throwing std::runtime_error on failure; empty
  // when the store is backed up with its own tools instead.
  virtual std::function<void(const std::filesystem::path& target)> OnlineCopy() const { return {}; }

  // True when every write is judged by its rules where Commit applies it (ApplyWrite with the
  // write's rules) or builds what it sends, so judging it once more on arrival would only
  // repeat the work.
  virtual bool JudgesWhenApplying() const { return false; }

  // True when Commit takes a Set whose stored form was built from its text (StoreWrite::built)
  // as it is; otherwise the server makes its value first.
  virtual bool TakesBuiltValues() const { return false; }

  // Short name for logs and metrics: "sqlite" or "etcd".
  virtual std::string Name() const = 0;
};

}  // namespace treedb

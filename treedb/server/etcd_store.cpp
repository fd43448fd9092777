/*
 * Keeps a tree of JSON values in etcd, with a copy in memory that follows a shared log. Open loads
 * the tree at one revision and may seed it; Start then watches the log key from the next revision
 * on. Commit queues writes, which SendNext judges against the local tree and packs into guarded
 * transactions; a committed write normally reaches the tree when the watch brings its log entry to
 * ApplyLog, which answers the writer too. `applied_` is the revision the tree stands at: new
 * guards are based on it and waiters wait for it. Resync loads a fresh tree when the log cannot be
 * followed.
 */
#include "treedb/server/etcd_store.h"

#include "treedb/core/normalize.h"
#include "treedb/server/log.h"

#include <random>
#include <set>

namespace treedb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxInFlight = 8;  // transactions out at once
constexpr std::size_t kMaxWritesPerTransaction = 128;
// Tested before a write is added, so the write that crosses it still goes in; the distance to
// 16384 leaves some room for that.
constexpr std::size_t kMaxOperationsPerTransaction = 8192;  // scripts/treedb-cluster lets etcd take 16384
constexpr int kPageSize = 5000;                             // scalars per range read while loading
constexpr auto kWaitLimit = std::chrono::seconds(15);       // for the watch to bring a revision
// Pause before a lost watch is opened again or a failed resync is repeated, so that an unreachable
// cluster is not asked in a tight loop.
constexpr auto kReconnect = std::chrono::milliseconds(200);

// 16 hex digits, 64 random bits. The name starts the id of every write queued here, and ApplyLog
// takes an entry with a known id for its own, so two front ends must not share a name.
std::string RandomName() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 16; ++i) name += kHex[device() % 16];
  return name;
}

Value Put(const std::string& key, const std::string& value) {
  return {{"request_put", {{"key", Base64(key)}, {"value", Base64(value)}}}};
}

// Without a range_end etcd deletes just this one key, not the keys that start with it.
Value Delete(const std::string& key) { return {{"request_delete_range", {{"key", Base64(key)}}}}; }

// Every proper ancestor of `path`, the root first.
std::vector<Path> Ancestors(const Path& path) {
  // For /a/b this gives the root and /a; for the root itself it gives nothing.
  std::vector<Path> ancestors;
  for (std::size_t depth = 0; depth < path.size(); ++depth) ancestors.emplace_back(path.begin(), path.begin() + depth);
  return ancestors;
}

bool Overlap(const Path& a, const Path& b) { return IsPrefix(a, b) || IsPrefix(b, a); }

// The paths a write replaces, each with its new stored-form value.
std::vector<std::pair<Path, const Value*>> Targets(const StoreWrite& write) {
  // The pointers lead into `write.value`, so the result is valid only while `write` is neither
  // moved nor changed.
  std::vector<std::pair<Path, const Value*>> targets;
  if (write.kind == StoreWrite::Kind::Set) {
    targets.emplace_back(write.path, &write.value);
    return targets;
  }
  // The keys of an update are paths relative to the write's own: at /a, the key "b/c" gives the
  // target /a/b/c.
  for (auto it = write.value.begin(); it != write.value.end(); ++it) {
    targets.emplace_back(Join(write.path, ParsePath(it.key())), &it.value());
  }
  return targets;
}

// A write as every front end applies it: judged already, with the seats it takes (a seat's
// hash, never the device's secret).
Value LogEntry(const std::string& id, const StoreWrite& write, const std::vector<SeatClaim>& seats) {
  Value entry = {{"id", id},
                 {"kind", write.kind == StoreWrite::Kind::Set ? "set" : "update"},
                 {"path", FormatPath(write.path)},
                 {"value", write.value}};
  if (write.ifMatch) entry["ifMatch"] = *write.ifMatch;
  if (!seats.empty()) {
    Value& taken = entry["seats"] = Value::array();
    for (const auto& seat : seats) taken.push_back({{"seat", FormatPath(seat.seat)}, {"hash", seat.hash}});
  }
  return entry;
}

// The reverse of LogEntry; an absent ifMatch or seats list reads as none. The log holds neither
// the writer's callback nor its rules, so ApplyLog finds the waiting writer by the entry's id
// instead.
StoreWrite FromLogEntry(const Value& entry) {
  StoreWrite write;
  write.kind = entry.at("kind").get<std::string>() == "set" ? StoreWrite::Kind::Set : StoreWrite::Kind::Update;
  write.path = ParsePath(entry.at("path").get<std::string>());
  write.value = entry.at("value");
  if (entry.contains("ifMatch")) write.ifMatch = entry.at("ifMatch").get<std::string>();
  for (const auto& seat : entry.value("seats", Value::array())) {
    write.seats.push_back({ParsePath(seat.at("seat").get<std::string>()), seat.at("hash").get<std::string>(), {}});
  }
  return write;
}

}  // namespace

// One transaction being built: its guards, its operations by key (a key may appear once in an
// etcd transaction, so a later operation on a key replaces an earlier one), its log entries.
struct EtcdStore::Transaction {
  std::int64_t base = 0;  // the applied revision it was computed against
  // Keys that must not have changed after `base`. As a set it compares an ancestor shared by many
  // writes once.
  std::set<std::string> guards;
  std::map<std::string, std::optional<std::string>> operations;  // nullopt deletes
  // Paths its writes replace or were judged on. Add keeps out a later write that overlaps one of
  // them.
  std::vector<Path> targets;
  // One id for each write, in the order of `log`; Sent uses them to find the writes in awaiting_.
  std::vector<std::string> ids;
  Value log = Value::array();
};

// logKey_ is built from the member prefix_, the parameter having been moved from. Members are
// initialized in the order of their declaration, so prefix_ has to be declared before logKey_.
EtcdStore::EtcdStore(boost::asio::io_context& io, std::vector<std::string> endpoints, std::string prefix)
    : io_(io),
      client_(io, std::move(endpoints)),
      prefix_(std::move(prefix)),
      logKey_(prefix_ + "/log"),
      frontEnd_(RandomName()),
      retry_(io),
      sweep_(io) {}

EtcdStore::~EtcdStore() = default;

// Three kinds of key hang on a path. "t" holds one scalar as JSON. "gs" is rewritten when the path
// itself is replaced, "gb" when something below it is. The last two have empty values: what counts
// is their mod_revision, which the guards compare.
std::string EtcdStore::Key(const char* kind, const Path& path) const { return prefix_ + "/" + kind + FormatPath(path); }

// Drives the event loop by hand while Open waits for an asynchronous answer. `done` is a reference
// so that the handler's change is seen here. A loop that ran out of work stays stopped until
// restart(), hence one call before and one after, for whoever runs it next.
void EtcdStore::RunUntil(const bool& done) {
  io_.restart();
  while (!done && io_.run_one() > 0) {}
  io_.restart();
}

// Blocks until the tree is loaded and throws if etcd cannot be read or seeded. It must come before
// Start, whose watch begins right after the revision set here.
void EtcdStore::Open(Tree& tree, const SeedReader& seed) {
  // The caller's tree, borrowed for the load.
  const auto load = [&] {
    std::optional<Loaded> loaded;
    std::string error;
    bool done = false;
    Load(tree, [&](std::optional<Loaded> result, std::string why) {
      loaded = result;
      error = std::move(why);
      done = true;
    });
    RunUntil(done);
    if (!loaded) throw std::runtime_error("the etcd store cannot be read: " + error);
    return *loaded;
  };
  Loaded loaded = load();
  std::optional<Value> value;
  // `seeded` means that the log key exists. A database with a log is never seeded again, even if
  // its tree is empty by now.
  if (!loaded.seeded && seed) {
    if (std::optional<std::string> text = seed()) value = ParseJson(*text);
  }
  if (value) {
    // Only one of several front ends starting together seeds: the first to create P/log.
    Tree scratch;
    // Setting the value in a scratch tree gives its stored form, the form in which the leaves and
    // the log entry are written.
    const Value written = scratch.Set({}, *value).written;
    StoreWrite write;
    write.value = written;
    Value success = Value::array();
    ForEachLeaf({}, written,
                [&](const Path& path, const Value& leaf) { success.push_back(Put(Key("t", path), leaf.dump())); });
    // Every write guards "gs" of the root, either as its target or as an ancestor, so a write
    // computed before the seeding fails and is built again.
    success.push_back(Put(Key("gs", {}), ""));
    success.push_back(Put(logKey_, Value::array({LogEntry("seed", write, {})}).dump()));
    const Value txn = {
        {"compare", {{{"key", Base64(logKey_)}, {"target", "CREATE"}, {"result", "EQUAL"}, {"create_revision", "0"}}}},
        {"success", success}};
    std::optional<EtcdClient::Answer> answer;
    bool done = false;
    client_.Call("kv/txn", txn, [&](EtcdClient::Answer result) {
      answer = std::move(result);
      done = true;
    });
    RunUntil(done);
    if (!answer->ok) throw std::runtime_error("the etcd store cannot be seeded: " + answer->error);
    // If another front end created the log first, this transaction changed nothing and the other's
    // seed counts. Reading back covers both cases, so "succeeded" is not looked at. Loading only
    // sets paths, so what the first load left has to go first.
    tree.Delete({});
    loaded = load();
  }
  applied_ = loaded.revision;
}

void EtcdStore::Load(Tree& tree, std::function<void(std::optional<Loaded>, std::string)> done) {
  LoadPage(tree, Key("t", {}), 0, std::move(done));
}

// Reads one page into `tree`, then calls itself for the next; after the last page it looks for the
// log key at the same revision. A `revision` of 0 marks the first page, which takes its revision
// from the answer's header. `tree` is held by reference across the calls and must outlive the
// load.
void EtcdStore::LoadPage(Tree& tree, std::string from, std::int64_t revision,
                         std::function<void(std::optional<Loaded>, std::string)> done) {
  // Every page is read at the revision of the first, so the pages make one consistent tree.
  Value range = {{"key", Base64(from)}, {"range_end", Base64(prefix_ + "/t0")}, {"limit", kPageSize}};
  if (revision > 0) range["revision"] = std::to_string(revision);
  client_.Call("kv/range", range, [this, &tree, revision, done = std::move(done)](EtcdClient::Answer answer) mutable {
    if (!answer.ok) return done(std::nullopt, answer.error);
    std::string last;
    std::int64_t at = revision;
    try {
      if (at == 0) at = Revision(answer.body.at("header"), "revision");
      const std::size_t skip = prefix_.size() + 2;  // "P/t"
      for (const auto& kv : answer.body.value("kvs", Value::array())) {
        last = FromBase64(kv.at("key").get<std::string>());
        const std::string value = FromBase64(kv.value("value", std::string()));
        try {
          tree.Set(ParsePath(std::string_view(last).substr(skip)), ParseJson(value));
        } catch (const InvalidInput& e) {
          return done(std::nullopt, "damaged key " + last + ": " + e.what());
        }
      }
    } catch (const std::exception& e) {
      return done(std::nullopt, std::string("etcd sent an answer that does not parse: ") + e.what());
    }
    if (answer.body.value("more", false) && !last.empty()) {
      // The key with a zero byte appended is the very next one in etcd's order, so no key is read
      // twice or skipped.
      return LoadPage(tree, last + std::string(1, '\0'), at, std::move(done));
    }
    const Value logRange = {{"key", Base64(logKey_)}, {"count_only", true}, {"revision", std::to_string(at)}};
    client_.Call("kv/range", logRange, [at, done = std::move(done)](EtcdClient::Answer logAnswer) {
      if (!logAnswer.ok) return done(std::nullopt, logAnswer.error);
      Loaded loaded;
      loaded.revision = at;
      try {
        loaded.seeded = Revision(logAnswer.body, "count") > 0;
      } catch (const InvalidInput& e) {
        return done(std::nullopt, e.what());
      }
      done(loaded, "");
    });
  });
}

void EtcdStore::Start(StoreHost& host) {
  host_ = &host;
  Watch();
  Sweep();
}

// Asks for revisions from applied_ + 1 on: with the tree at 41, the first event wanted is 42. It
// serves the first start as well as every reconnect, since applied_ moves on with each log
// applied.
void EtcdStore::Watch() {
  const Value request = {
      {"create_request", {{"key", Base64(logKey_)}, {"start_revision", std::to_string(applied_ + 1)}}}};
  watch_ = client_.StartWatch(
      request, [this](const Value& message) { OnWatchMessage(message); },
      [this](std::string reason) {
        Log(LogLevel::Warning, "store_feed_lost", {{"store", "etcd"}, {"message", reason}});
        retry_.expires_after(kReconnect);
        retry_.async_wait([this](boost::system::error_code error) {
          // A timer that is set anew or destroyed calls its handler with an error, and then no
          // second watch may be started.
          if (!error) Watch();
        });
      });
}

void EtcdStore::OnWatchMessage(const Value& message) {
  if (message.contains("error")) {
    Log(LogLevel::Warning, "store_feed_lost", {{"store", "etcd"}, {"message", message.dump()}});
    // A destroyed watch does not call its onEnd, so the reconnect has to be scheduled here too.
    watch_.reset();
    retry_.expires_after(kReconnect);
    retry_.async_wait([this](boost::system::error_code error) {
      if (!error) Watch();
    });
    return;
  }
  // Messages come wrapped in "result" or bare; both are accepted.
  const Value& result = message.contains("result") ? message["result"] : message;
  try {
    if (result.value("canceled", false)) {
      if (Revision(result, "compact_revision") > 0) {
        // The revisions after ours are gone: what changed since cannot be told any more.
        Log(LogLevel::Warning, "store_resync", {{"store", "etcd"}, {"from_revision", applied_}});
        Resync();
        return;
      }
      // Caught below, so a cancellation for any other reason also ends in a resync.
      throw InvalidInput("etcd cancelled the watch: " + result.value("cancel_reason", std::string()));
    }
    for (const auto& event : result.value("events", Value::array())) {
      if (event.value("type", std::string()) == "DELETE") continue;
      const Value& kv = event.at("kv");
      const std::int64_t revision = Revision(kv, "mod_revision");
      if (revision <= applied_) continue;  // already applied before the watch was resumed
      ApplyLog(FromBase64(kv.value("value", std::string())), revision);
    }
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "store_feed_damaged", {{"store", "etcd"}, {"message", e.what()}});
    Resync();
  }
}

// Applies the writes of one transaction to the tree in their logged order, whichever front end
// sent them. An entry whose id is in awaiting_ is one of ours, and its reply is kept until the
// whole list is applied.
void EtcdStore::ApplyLog(const std::string& text, std::int64_t revision) {
  const Value entries = ParseJson(text);
  if (!entries.is_array()) throw InvalidInput("the log at revision " + std::to_string(revision) + " is not a list");
  std::vector<Change> changes;
  std::vector<std::pair<std::function<void(Reply)>, Reply>> answers;
  for (const auto& entry : entries) {
    auto mine = awaiting_.find(entry.value("id", std::string()));
    StoreWrite logged = FromLogEntry(entry);
    // Whether the writer asked for silence is its own business, not the log's.
    logged.silent = mine != awaiting_.end() && mine->second.write.silent;
    AppliedWrite applied = ApplyWrite(host_->CurrentTree(), logged, changes);
    if (mine == awaiting_.end()) continue;
    answers.emplace_back(std::move(mine->second.write.done), std::move(applied.reply));
    awaiting_.erase(mine);
  }
  // Set before the callbacks run, so that a write they commit is based on the tree they see.
  applied_ = revision;
  // As with SQLite: the writers are answered first, then the subscribers hear of it.
  for (auto& [done, reply] : answers) done(std::move(reply));
  host_->Publish(changes);
  CheckWaiters();
}

// Loads a second tree while the old one goes on serving reads, then swaps them. SendNext builds
// nothing during the load, because its base and its judgements would rest on the tree about to be
// replaced.
void EtcdStore::Resync() {
  if (resyncing_) return;
  resyncing_ = true;
  watch_.reset();
  incoming_ = host_->NewTree();
  Load(*incoming_, [this](std::optional<Loaded> loaded, std::string why) {
    resyncing_ = false;
    if (!loaded) {
      Log(LogLevel::Warning, "store_resync_failed", {{"store", "etcd"}, {"message", why}});
      retry_.expires_after(kReconnect);
      retry_.async_wait([this](boost::system::error_code error) {
        if (!error) Resync();
      });
      return;
    }
    host_->ReplaceTree(std::move(incoming_), true);
    applied_ = loaded->revision;
    // Writes of ours that committed while the feed was gone are in the tree now; their exact
    // answers went with the feed, so they get the value now at their path.
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
      // 0 means that the transaction's answer is still out. A revision above applied_ is not in
      // this tree yet and comes with the new watch. With the tree at 50, a write committed at 48
      // is answered here, one at 52 is left.
      if (it->second.committed == 0 || it->second.committed > applied_) {
        ++it;
        continue;
      }
      Tree& tree = host_->CurrentTree();
      const Path& path = it->second.write.path;
      it->second.write.done(JsonReply(200, tree.Get(path), tree.Tag(path)));
      it = awaiting_.erase(it);
    }
    Watch();
    CheckWaiters();
  });
}

void EtcdStore::Commit(std::vector<StoreWrite> batch) {
  for (auto& write : batch) queue_.push_back(std::move(write));
  SendNext();
}

// Gives the reply if the write must be refused against the tree as it is now, or nothing if it may
// go on. `verdict` is filled only when the write has rules; otherwise it keeps no claims.
std::optional<Reply> EtcdStore::Refusal(const StoreWrite& write, WriteVerdict& verdict) const {
  Tree& tree = host_->CurrentTree();
  if (write.ifMatch && !TagMatches(tree, write.path, *write.ifMatch))
    return JsonReply(412, tree.Get(write.path), tree.Tag(write.path));
  if (write.rules == nullptr) return std::nullopt;
  verdict = write.rules->JudgeWrite(tree, Members(write), write.secret);
  if (verdict.refusal) return ErrorReply(verdict.refusal->status, verdict.refusal->message);
  return std::nullopt;
}

// After Sync the tree holds at least what was committed when the question was asked, so a refusal
// now is final. A write that passes goes to the end of the queue and is judged again when its
// transaction is built.
void EtcdStore::CheckAfterCatchingUp(StoreWrite write) {
  // This tree may be behind: before refusing, catch up with the cluster and look again.
  auto shared = std::make_shared<StoreWrite>(std::move(write));
  Sync([this, shared](std::optional<Reply> failure) {
    if (failure) return shared->done(std::move(*failure));
    WriteVerdict verdict;
    if (auto refusal = Refusal(*shared, verdict)) return shared->done(std::move(*refusal));
    queue_.push_back(std::move(*shared));
    SendNext();
  });
}

// Adds the write's guards, operations and log entry, or returns false and leaves both transaction
// and write untouched when it overlaps an earlier write. Such a write was judged on a tree without
// the earlier one, so it must wait. In an empty transaction nothing overlaps, so the first write
// is always taken.
bool EtcdStore::Add(Transaction& transaction, StoreWrite& write, const WriteVerdict& verdict) {
  auto targets = Targets(write);
  // The seats it takes are written with it; the records it was judged on are read: neither
  // may change between the judgement, made against the tree at the transaction's base, and
  // the commit, so that of two front ends only one can take a seat.
  std::vector<Value> hashes;
  // `targets` keeps pointers into `hashes`; without the reserve a growing vector would move its
  // elements and leave them dangling.
  hashes.reserve(verdict.claims.size());
  for (const auto& claim : verdict.claims) {
    hashes.emplace_back(claim.hash);
    targets.emplace_back(claim.seat, &hashes.back());
  }
  std::vector<Path> reads;
  if (write.rules != nullptr) {
    for (const auto& record : write.rules->RecordsOf(Members(write))) {
      reads.push_back(record);
      reads.push_back(Join(write.rules->OwnerNode(), record));
    }
  }
  const auto overlapsTransaction = [&](const Path& path) {
    return std::any_of(transaction.targets.begin(), transaction.targets.end(),
                       [&](const Path& taken) { return Overlap(path, taken); });
  };
  for (const auto& [path, value] : targets) {
    if (overlapsTransaction(path)) return false;
  }
  for (const auto& path : reads) {
    if (overlapsTransaction(path)) return false;
  }
  // Paths that were only read get guards but no operations. They are added after both overlap
  // checks, so a write may read the records it replaces itself.
  for (const auto& path : reads) {
    transaction.targets.push_back(path);
    transaction.guards.insert(Key("gs", path));
    transaction.guards.insert(Key("gb", path));
    for (const Path& above : Ancestors(path)) transaction.guards.insert(Key("gs", above));
  }
  Tree& tree = host_->CurrentTree();
  for (const auto& [path, value] : targets) {
    transaction.targets.push_back(path);
    // Nothing at, above or below the path may have changed since the tree's revision.
    transaction.guards.insert(Key("gs", path));
    transaction.guards.insert(Key("gb", path));
    for (const Path& above : Ancestors(path)) {
      transaction.guards.insert(Key("gs", above));
      transaction.operations[Key("t", above)] = std::nullopt;  // a scalar above becomes an object
      transaction.operations[Key("gb", above)] = "";
    }
    transaction.operations[Key("gs", path)] = "";
    // The old leaves are marked for deletion first and the new ones put over them; the other order
    // would delete what was just written. Replacing {b: 1, c: 2} by {b: 3} leaves a put for b and
    // a delete for c.
    ForEachLeaf(path, tree.Get(path),
                [&](const Path& leafPath, const Value&) { transaction.operations[Key("t", leafPath)] = std::nullopt; });
    ForEachLeaf(path, *value, [&](const Path& leafPath, const Value& leaf) {
      transaction.operations[Key("t", leafPath)] = leaf.dump();
    });
  }
  const std::string id = frontEnd_ + "-" + std::to_string(nextWrite_++);
  transaction.ids.push_back(id);
  // Must come before the move below, which empties `write`; the caller then removes the hollow
  // entry from the queue.
  transaction.log.push_back(LogEntry(id, write, verdict.claims));
  awaiting_.emplace(id, Awaiting{std::move(write), 0});
  return true;
}

// Fills transactions from the front of the queue while fewer than kMaxInFlight are out. Those in
// flight together may share a base: if they touch the same paths, the guards let the first through
// and Sent builds the other again.
void EtcdStore::SendNext() {
  while (inFlight_ < kMaxInFlight && !queue_.empty() && !resyncing_) {
    Transaction transaction;
    transaction.base = applied_;
    while (!queue_.empty() && transaction.ids.size() < kMaxWritesPerTransaction &&
           transaction.operations.size() < kMaxOperationsPerTransaction) {
      StoreWrite& write = queue_.front();
      WriteVerdict verdict;
      if (Refusal(write, verdict)) {
        StoreWrite check = std::move(write);
        queue_.pop_front();
        CheckAfterCatchingUp(std::move(check));
        continue;
      }
      if (write.kind == StoreWrite::Kind::Update) {
        // The tree refuses overlapping paths in one update; so must the transaction, up front.
        std::vector<Path> paths;
        for (const auto& target : Targets(write)) paths.push_back(target.first);
        std::sort(paths.begin(), paths.end());
        bool overlap = false;
        // In sorted order a path is followed directly by those below it, so comparing neighbours
        // is enough: /a, /a/b, /c shows the overlap at the first pair.
        for (std::size_t i = 1; i < paths.size(); ++i) overlap = overlap || IsPrefix(paths[i - 1], paths[i]);
        if (overlap) {
          StoreWrite refused = std::move(write);
          queue_.pop_front();
          refused.done(ErrorReply(400, "update paths overlap"));
          continue;
        }
      }
      if (!Add(transaction, write, verdict)) break;  // it waits for the next transaction
      queue_.pop_front();
    }
    if (transaction.ids.empty()) return;
    Value compare = Value::array();
    // "Less than base + 1" means unchanged since the base: at base 41 a key last written at 41
    // passes, one at 42 fails. A key that does not exist has mod_revision 0 and passes.
    const std::string after = std::to_string(transaction.base + 1);
    for (const auto& key : transaction.guards) {
      compare.push_back({{"key", Base64(key)}, {"target", "MOD"}, {"result", "LESS"}, {"mod_revision", after}});
    }
    Value success = Value::array();
    for (const auto& [key, value] : transaction.operations) success.push_back(value ? Put(key, *value) : Delete(key));
    // Each transaction overwrites the same log key, so the key holds just the latest list; the
    // watch delivers the lists one by one, by revision. Being in the transaction, the log commits
    // together with the data or not at all.
    success.push_back(Put(logKey_, transaction.log.dump()));
    ++inFlight_;
    client_.Call("kv/txn", {{"compare", compare}, {"success", success}},
                 [this, ids = std::move(transaction.ids)](EtcdClient::Answer answer) { Sent(ids, std::move(answer)); });
  }
}

// Sorts out the writes of one answered transaction: committed ones stay in awaiting_ for the feed,
// those whose guards failed are built again, and the rest are answered with an error.
void EtcdStore::Sent(std::vector<std::string> ids, EtcdClient::Answer answer) {
  --inFlight_;
  std::int64_t revision = 0;
  bool succeeded = false;
  if (answer.ok) {
    try {
      revision = Revision(answer.body.at("header"), "revision");
      succeeded = answer.body.value("succeeded", false);
    } catch (const std::exception& e) {
      // The transaction may have committed all the same, so its writers get the 503 below, which
      // leaves that open, and no retry.
      answer.ok = false;
      answer.error = std::string("etcd sent an answer that does not parse: ") + e.what();
    }
  }
  std::vector<StoreWrite> retry;
  for (const auto& id : ids) {
    auto found = awaiting_.find(id);
    if (found == awaiting_.end()) continue;  // the watch was quicker than the answer
    if (answer.ok && succeeded) {
      found->second.committed = revision;  // the watch will answer it
      continue;
    }
    StoreWrite write = std::move(found->second.write);
    awaiting_.erase(found);
    if (answer.ok) {
      retry.push_back(std::move(write));
    } else if (answer.tooLarge) {
      write.done(ErrorReply(413, "the write is larger than the store takes in one transaction"));
    } else {
      Log(LogLevel::Error, "store_error", {{"store", "etcd"}, {"operation", "commit"}, {"message", answer.error}});
      write.done(ErrorReply(503, "the store does not answer; the write may not have been stored"));
    }
  }
  if (!retry.empty()) {
    // Something it replaces changed after the tree's revision: catch up, then build it again.
    auto writes = std::make_shared<std::vector<StoreWrite>>(std::move(retry));
    WaitFor(revision, [this, writes](std::optional<Reply> failure) {
      // Backwards, because each goes to the front: with A, B to retry and C queued, B is pushed
      // first, then A, giving A, B, C.
      for (auto it = writes->rbegin(); it != writes->rend(); ++it) {
        if (failure) {
          it->done(*failure);
        } else {
          queue_.push_front(std::move(*it));
        }
      }
      SendNext();
    });
  }
  // A place in flight has become free, so the queue goes on even while the writes above wait.
  SendNext();
}

// Calls `ready` once the tree has caught up with the log as etcd holds it now. etcd's range reads
// are linearizable by default, so this covers every write committed before the call. Without a log
// key the revision stays 0 and there is nothing to wait for.
void EtcdStore::Sync(std::function<void(std::optional<Reply> failure)> ready) {
  // The revision of the last write to this database; etcd's own may be higher through others.
  client_.Call(
      "kv/range", {{"key", Base64(logKey_)}},
      [this, ready = std::move(ready)](EtcdClient::Answer answer) mutable {
        if (!answer.ok) return ready(ErrorReply(503, "the store does not answer"));
        std::int64_t revision = 0;
        try {
          for (const auto& kv : answer.body.value("kvs", Value::array())) revision = Revision(kv, "mod_revision");
        } catch (const InvalidInput&) {
          return ready(ErrorReply(503, "the store sent an answer that does not parse"));
        }
        WaitFor(revision, std::move(ready));
      },
      std::chrono::seconds(5));
}

// Calls `ready` at once, before returning, if the tree is far enough; otherwise CheckWaiters calls
// it later, with a 503 if the time runs out.
void EtcdStore::WaitFor(std::int64_t revision, std::function<void(std::optional<Reply>)> ready) {
  if (applied_ >= revision) return ready(std::nullopt);
  waiters_.push_back({revision, Clock::now() + kWaitLimit, std::move(ready)});
}

void EtcdStore::CheckWaiters() {
  // The callbacks are gathered first and called after the loop, since one of them may add a waiter
  // and so invalidate the iterator. A waiter whose revision has arrived counts as caught up even
  // past its deadline.
  std::vector<std::function<void(std::optional<Reply>)>> caughtUp, late;
  const auto now = Clock::now();
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (applied_ >= it->revision) {
      caughtUp.push_back(std::move(it->ready));
    } else if (now > it->deadline) {
      late.push_back(std::move(it->ready));
    } else {
      ++it;
      continue;
    }
    it = waiters_.erase(it);
  }
  for (auto& ready : caughtUp) ready(std::nullopt);
  for (auto& ready : late) ready(ErrorReply(503, "the store's change feed is behind"));
}

// When no log arrives nothing else looks at the deadlines, so this checks them twice a second.
void EtcdStore::Sweep() {
  CheckWaiters();
  sweep_.expires_after(std::chrono::milliseconds(500));
  sweep_.async_wait([this](boost::system::error_code error) {
    if (!error) Sweep();
  });
}

// Reports an empty string when etcd answers. The count alone is asked for, so the log's content,
// which can be large, is not sent.
void EtcdStore::CheckHealth(std::function<void(std::string problem)> done) {
  client_.Call(
      "kv/range", {{"key", Base64(logKey_)}, {"count_only", true}},
      [done = std::move(done)](EtcdClient::Answer answer) { done(answer.ok ? "" : answer.error); },
      std::chrono::seconds(2));
}

}  // namespace treedb

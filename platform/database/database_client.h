#pragma once
// The database client: references by path, queries, one-time reads, writes, value-change
// subscriptions and conditional writes, over one of two backends (HttpDatabase, the server over
// the network; MemoryDatabase, a tree in this process).
//
//   DatabaseReference root = client.Root();
//   root.Child("players").OrderByKey().EqualTo(id).Read([](const DatabaseResult& r) { ... });
//   root.Child("Games").Child("7").Child("state").WriteText("playing");
//
// Call everything on the main thread. Every completion and change report runs later on the
// main thread, through the engine's main-thread queue, never inside the call that asked for it
// and never on the network thread. A completion may arrive after the scene that asked for it
// is gone, so continuations capture Ref handles, not bare pointers.
//
// Bad input from the caller (an invalid key, a path deeper than 32 keys, a raw-JSON text that
// does not parse or cannot be stored) throws std::invalid_argument at the call and sends nothing.
// Everything that goes wrong later (server down, slow, refusing, answering garbage) ends a read
// with a failure, drops a write with a warning in the log, and makes a subscription report an
// error and reconnect.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/database/database_result.h"

namespace platform {

// Keys from the root down; the empty path is the root.
using DatabasePath = std::vector<std::string>;

// Which children of a node a read returns, and in what order.
struct DatabaseQueryShape {
  enum class Order { None, Key, Child };
  Order order = Order::None;  // None: a plain read of the whole value
  std::string child;          // the child ordered by, for Order::Child
  std::optional<std::string> equalTo;
  std::optional<int> limitToLast;
};

// The completion of a one-time read: runs exactly once.
using ReadDone = std::function<void(const DatabaseResult& result)>;
// A subscription's report: the current value once after subscribing, then every real change;
// a failure when the connection is lost or the server refuses (at most once per outage).
using ChangeReport = std::function<void(const DatabaseResult& report)>;
// A conditional write's step: given the current value, the value to write, or nothing to give up.
// It runs on the main thread and may run several times when others write in between.
using UpdateFunction = std::function<std::optional<DatabaseJson>(const DatabaseResult& current)>;
// A conditional write's end: committed and the value written, or not committed and the current
// value (the update gave up) or a failure.
using TransactDone = std::function<void(bool committed, const DatabaseResult& value)>;

class DatabaseReference;

class DatabaseClient {
 public:
  virtual ~DatabaseClient() = default;
  // The reference to the root of the database.
  DatabaseReference Root();
  // The device's secret (device_secret.h), sent with every write from now on so that the
  // records this device creates stay its own. Empty: writes go without one.
  void SetDeviceSecret(std::string secret) { deviceSecret_ = std::move(secret); }

 protected:
  const std::string& DeviceSecret() const { return deviceSecret_; }

  friend class DatabaseReference;
  friend class DatabaseQuery;
  // What a backend does; the references have checked the path, the query and the value.
  virtual void Read(const DatabasePath& path, const DatabaseQueryShape& query, ReadDone done) = 0;
  // Replaces the value at `path` (null deletes); issued, never awaited.
  virtual void Write(const DatabasePath& path, DatabaseJson value) = 0;
  virtual void Subscribe(const DatabasePath& path, ChangeReport report) = 0;
  virtual void Transact(const DatabasePath& path, UpdateFunction update, TransactDone done) = 0;

 private:
  std::string deviceSecret_;
};

class DatabaseQuery;

// A path in one client's database. A default-made reference is unset (not connected): every
// operation on it throws std::logic_error.
class DatabaseReference {
 public:
  DatabaseReference() = default;
  explicit operator bool() const { return client_ != nullptr; }

  // The reference one key further down. Throws std::invalid_argument for an invalid key (empty,
  // longer than 768 bytes, holding . $ # [ ] / or a control character) or a path deeper than
  // 32 keys.
  DatabaseReference Child(const std::string& key) const;
  // The last key of the path; empty for the root.
  std::string Key() const { return path_.empty() ? std::string() : path_.back(); }
  const DatabasePath& Path() const { return path_; }
  // The path as "/a/b" ("/" for the root), for log lines.
  std::string PathText() const;

  // Queries on the children of this node.
  DatabaseQuery OrderByKey() const;
  // Throws std::invalid_argument when `child` is not a valid key.
  DatabaseQuery OrderByChild(const std::string& child) const;

  // Reads the value once: nothing, a snapshot, or a failure.
  void Read(ReadDone done) const;
  // Parses `json` and writes it. Throws std::invalid_argument when it does not parse or cannot be
  // stored here (an invalid key inside, too deep).
  void WriteRawJson(const std::string& json) const;
  // Writes a JSON text value.
  void WriteText(const std::string& text) const;
  // Writes a JSON integer value.
  void WriteNumber(std::int64_t number) const;
  // Reports the current value once, then every change, until the app ends.
  void Subscribe(ChangeReport report) const;
  // Reads the value with its tag, asks `update` for the new value and writes it only if the
  // value is still unchanged, retrying with the newer value when another writer came first.
  void Transact(UpdateFunction update, TransactDone done) const;

 private:
  friend class DatabaseClient;
  friend class DatabaseQuery;
  DatabaseReference(DatabaseClient* client, DatabasePath path) : client_(client), path_(std::move(path)) {}
  DatabaseClient& client() const;

  DatabaseClient* client_ = nullptr;
  DatabasePath path_;
};

// A query on the children of a reference; built by OrderByKey or OrderByChild.
class DatabaseQuery {
 public:
  // Only children whose ordering value (the key, or the named child) equals `text`.
  DatabaseQuery EqualTo(const std::string& text) const;
  // Only the last `count` of the children that match. Throws std::invalid_argument when
  // `count` is below 1.
  DatabaseQuery LimitToLast(int count) const;
  // Reads the matching children once, as a map in the query's order; nothing when none match.
  void Read(ReadDone done) const;

  const DatabaseQueryShape& Shape() const { return shape_; }

 private:
  friend class DatabaseReference;
  DatabaseQuery(DatabaseReference reference, DatabaseQueryShape shape)
      : reference_(std::move(reference)), shape_(std::move(shape)) {}
  DatabaseReference reference_;
  DatabaseQueryShape shape_;
};

}  // namespace platform

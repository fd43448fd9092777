#pragma once
// The database behind the HTTP layer: answers reads at once, gathers writes into shared
// commits, and sends change events to subscribers.
//
// Runs on the server's one I/O thread; nothing here locks. Writes that arrive while a commit is
// waiting to run share it; the store (store.h) applies them to the tree, makes them durable, and
// only then are their answers and events sent: an answered write, and every event a subscriber
// saw, survive a crash.

#include "treedb/core/tree.h"
#include "treedb/core/tree_builder.h"
#include "treedb/server/reply.h"
#include "treedb/server/request_target.h"
#include "treedb/server/rules.h"
#include "treedb/server/store.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace treedb {

// A write's body in stored form, read before the request reaches the database thread.
struct ReadBody {
  Value value;  // PUT: the stored form; PATCH: relative paths to stored forms
  // The operator's PUT (a request with an Authorization header): the stored form built into
  // nodes instead of `value`, so an import of a whole database never stands as a Value. Shared
  // only so that a request can be handed between threads as a copyable function.
  std::shared_ptr<BuiltValue> built;
  std::string problem;  // why the body cannot be stored (answered 400 in its turn), or empty
  // The X-Device-Secret header checked (nothing when it was not sent), or why it is malformed.
  std::optional<std::string> secret;
  std::string secretProblem;
  std::size_t bytes = 0;  // the size the body had
  Target target;          // the request's target, decoded once
};

// One request as the HTTP layer hands it over.
struct Request {
  std::string method;         // "GET", "PUT", "PATCH", "DELETE", anything else is refused
  std::string target;         // "/Games/7.json?orderBy=..."; not needed once in `readBody`
  std::string body;           // empty once read into `readBody`
  std::string authorization;  // the Authorization header, or empty
  std::string ifMatch;        // the If-Match header, or empty
  std::string deviceSecret;   // the X-Device-Secret header, or empty; not needed once in `readBody`
  std::optional<ReadBody> readBody;
};

// Reads the body of a PUT or PATCH into `readBody` and frees the text, touching nothing of the
// database, so that the connection's own thread can do it: a body of many megabytes takes
// seconds to parse, which the database thread would otherwise take from every other client.
// The request's `target` and X-Device-Secret `deviceSecret` are decoded and checked there too,
// from the header as it was read, so that they need not be copied into the request.
// Leaves other requests, and one whose target does not parse, to Handle: `readBody` stays
// empty, and the request needs its target and secret.
void ReadWriteBody(Request& request, std::string_view target, std::string_view deviceSecret);

// Receives the events of one subscription, each a complete "event: ...\ndata: ...\n\n" text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Send(SharedTextPtr event) = 0;
};

using StreamId = std::uint64_t;

struct OpenedStream {
  StreamId id = 0;
  std::vector<SharedTextPtr> firstEvent;  // the "put" event of the current value, in pieces
};

// The text of one event.
std::string FormatEvent(const std::string& name, const std::string& data);

class DatabaseService : private StoreHost {
 public:
  // Uses `store` (already opened into `tree`, and started here) and `rules`; `operatorToken`
  // empty means no operator can be recognised.
  DatabaseService(boost::asio::io_context& io, Store& store, std::unique_ptr<Tree> tree, Rules rules,
                  std::string operatorToken);
  ~DatabaseService();

  // True when the Authorization header presents the operator token.
  bool IsOperator(const std::string& authorization) const;

  // Answers a request; `done` is called exactly once, at once for reads and refusals, after the
  // commit for writes.
  void Handle(Request request, std::function<void(Reply)> done);

  // Opens a subscription for a GET with Accept: text/event-stream: a refusal, or the stream's
  // id and first event. Events for it are kept until a sink is attached under that id, so
  // none falls between the first event and the next.
  std::variant<Reply, OpenedStream> OpenStream(const Request& request);
  // Attaches the sink of an opened stream and hands it the events kept so far; an id already
  // closed is ignored.
  void Attach(StreamId id, std::weak_ptr<EventSink> sink);
  // Ends a subscription; an unknown id is ignored.
  void CloseStream(StreamId id);

  // Commits the writes waiting for a commit now (at shutdown).
  void FlushNow();

  // Number of open subscriptions.
  std::size_t StreamCount() const { return streams_.size(); }

  // The store behind the database (for health checks).
  Store& StoreInUse() { return store_; }

  // How many children `query` selects at `node` (see Tree::Count).
  std::size_t Count(const Path& node, const Query& query) const { return tree_->Count(node, query); }

 private:
  struct StreamEntry {
    Path path;
    SubscriptionId subscription = 0;
    std::weak_ptr<EventSink> sink;
    bool attached = false;
    std::vector<SharedTextPtr> early;  // events before the sink came
  };

  Reply Read(const Target& target, bool isOperator);
  void Enqueue(StoreWrite write);
  void Flush();

  // StoreHost
  Tree& CurrentTree() override { return *tree_; }
  std::unique_ptr<Tree> NewTree() const override;
  void Publish(const std::vector<Change>& changes) override;
  void ReplaceTree(std::unique_ptr<Tree> tree, bool announce) override;

  void Send(StreamEntry& stream, SharedTextPtr event);
  std::vector<SharedTextPtr> FirstEvent(const Path& path) const;

  boost::asio::io_context& io_;
  Store& store_;
  std::unique_ptr<Tree> tree_;
  Rules rules_;
  std::string operatorToken_;
  std::vector<StoreWrite> pending_;
  bool flushScheduled_ = false;
  bool largeWritePending_ = false;  // a body of many megabytes is in pending_
  std::unordered_map<StreamId, StreamEntry> streams_;
  std::unordered_map<SubscriptionId, StreamId> streamOfSubscription_;
  StreamId nextStream_ = 1;
};

}  // namespace treedb

#include "treedb/server/database_service.h"

#include "treedb/core/normalize.h"
#include "treedb/server/log.h"
#include "treedb/server/request_target.h"

#include <boost/asio/post.hpp>

namespace treedb {

struct DatabaseService::PendingWrite {
  enum class Kind { Set, Update } kind = Kind::Set;
  Path path;
  Value value;
  std::optional<std::string> ifMatch;
  std::function<void(Reply)> done;
};

namespace {

std::string Dump(const Value& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

Reply JsonReply(unsigned status, const Value& value, std::string etag) {
  Reply reply;
  reply.status = status;
  reply.body = Dump(value);
  reply.etag = std::move(etag);
  return reply;
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string StripTag(std::string tag) {
  if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  return tag;
}

std::string EventData(const Path& relative, const Value& data) {
  Value payload = Value::object();
  AppendMember(payload, "path", FormatPath(relative));
  AppendMember(payload, "data", data);
  return Dump(payload);
}

}  // namespace

std::string FormatEvent(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

DatabaseService::DatabaseService(boost::asio::io_context& io, Storage& storage, std::unique_ptr<Tree> tree, Rules rules,
                                 std::string operatorToken)
    : io_(io),
      storage_(storage),
      tree_(std::move(tree)),
      rules_(std::move(rules)),
      operatorToken_(std::move(operatorToken)) {}

DatabaseService::~DatabaseService() = default;

bool DatabaseService::IsOperator(const std::string& authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (operatorToken_.empty() || authorization.rfind(kBearer, 0) != 0) return false;
  return SameSecret(std::string_view(authorization).substr(kBearer.size()), operatorToken_);
}

Reply DatabaseService::Read(const Target& target, bool isOperator) {
  const Path& path = target.path;
  const Query query = ParseQuery(target.parameters);
  if (!isOperator && !(IsPlainRead(query) ? rules_.MayRead(path) : rules_.MayQuery(path, query))) {
    return ErrorReply(403, "not allowed to read " + FormatPath(path));
  }
  Value value = tree_->Find(path, query);
  std::string tag = ComputeTag(value);
  return JsonReply(200, value, std::move(tag));
}

void DatabaseService::Handle(const Request& request, std::function<void(Reply)> done) {
  const bool isOperator = IsOperator(request.authorization);
  if (!request.authorization.empty() && !isOperator) {
    done(ErrorReply(401, "the operator token is not valid"));
    return;
  }
  try {
    const Target target = ParseTarget(request.target);
    if (request.method == "GET") {
      done(Read(target, isOperator));
      return;
    }
    if (request.method != "PUT" && request.method != "PATCH" && request.method != "DELETE") {
      Reply reply = ErrorReply(405, "method " + request.method + " is not allowed");
      reply.allow = "GET, PUT, PATCH, DELETE";
      done(std::move(reply));
      return;
    }
    if (!target.parameters.empty()) throw InvalidInput("writes take no query parameters");
    PendingWrite write;
    write.path = target.path;
    if (!request.ifMatch.empty()) {
      if (request.method == "PATCH") throw InvalidInput("If-Match applies to PUT and DELETE only");
      write.ifMatch = StripTag(request.ifMatch);
    }
    if (request.method == "PATCH") {
      write.kind = PendingWrite::Kind::Update;
      const Value children = ParseJson(request.body);
      if (!children.is_object()) throw InvalidInput("a PATCH body must be a JSON object");
      write.value = Value::object();
      for (auto it = children.begin(); it != children.end(); ++it) {
        const Path relative = ParsePath(it.key());
        if (relative.empty()) throw InvalidInput("a PATCH names an empty path");
        const Path full = Join(target.path, relative);
        if (full.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
        Value normalized = Normalize(it.value(), full.size());
        if (!isOperator) {
          if (auto problem = rules_.WriteProblem(full, normalized)) {
            done(ErrorReply(403, *problem));
            return;
          }
        }
        AppendMember(write.value, it.key(), std::move(normalized));
      }
    } else {
      write.value =
          request.method == "DELETE" ? Value(nullptr) : Normalize(ParseJson(request.body), target.path.size());
      if (!isOperator) {
        if (auto problem = rules_.WriteProblem(target.path, write.value)) {
          done(ErrorReply(403, *problem));
          return;
        }
      }
    }
    write.done = std::move(done);
    Enqueue(std::move(write));
  } catch (const InvalidInput& e) {
    done(ErrorReply(400, e.what()));
  } catch (const std::exception& e) {
    // Nothing was queued or changed; the server goes on serving the others.
    Log(LogLevel::Error, "request_failed", {{"method", request.method}, {"message", e.what()}});
    done(ErrorReply(500, "the request could not be handled"));
  }
}

void DatabaseService::Enqueue(PendingWrite write) {
  pending_.push_back(std::move(write));
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // Posted, not run now: writes read from other connections in the same turn of the event
  // loop join this commit.
  boost::asio::post(io_, [this] { Flush(); });
}

void DatabaseService::FlushNow() {
  if (!pending_.empty()) Flush();
}

void DatabaseService::Flush() {
  flushScheduled_ = false;
  std::vector<PendingWrite> batch = std::move(pending_);
  pending_.clear();
  if (batch.empty()) return;
  std::vector<Reply> replies(batch.size());
  std::vector<Change> changes;
  try {
    storage_.Begin();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PendingWrite& write = batch[i];
      try {
        if (write.kind == PendingWrite::Kind::Update) {
          WriteResult result = tree_->Update(write.path, write.value);
          for (auto it = result.written.begin(); it != result.written.end(); ++it) {
            storage_.Write(Join(write.path, ParsePath(it.key())), it.value());
          }
          replies[i] = JsonReply(200, result.written, tree_->Tag(write.path));
          std::move(result.changes.begin(), result.changes.end(), std::back_inserter(changes));
        } else if (write.ifMatch) {
          ConditionalResult outcome = tree_->SetIfTag(write.path, write.value, *write.ifMatch);
          if (!outcome.written) {
            replies[i] = JsonReply(412, outcome.current, outcome.tag);
            continue;
          }
          storage_.Write(write.path, outcome.result.written);
          replies[i] = JsonReply(200, outcome.result.written, outcome.tag);
          std::move(outcome.result.changes.begin(), outcome.result.changes.end(), std::back_inserter(changes));
        } else {
          WriteResult result = tree_->Set(write.path, write.value);
          storage_.Write(write.path, result.written);
          replies[i] = JsonReply(200, result.written, tree_->Tag(write.path));
          std::move(result.changes.begin(), result.changes.end(), std::back_inserter(changes));
        }
      } catch (const InvalidInput& e) {
        replies[i] = ErrorReply(400, e.what());  // the tree refused it before changing anything
      }
    }
    storage_.Commit();
  } catch (const std::exception& e) {
    // A storage failure (or running out of memory midway): nothing of the batch may stand.
    Log(LogLevel::Error, "store_error",
        {{"operation", "commit"}, {"writes_refused", batch.size()}, {"message", e.what()}});
    storage_.Rollback();
    RebuildAfterFailedCommit();
    for (auto& write : batch) write.done(ErrorReply(500, "the write could not be stored"));
    return;
  }
  // Only now, with the commit durable, do answers and events leave.
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(replies[i]));
  Deliver(changes);
}

void DatabaseService::RebuildAfterFailedCommit() {
  // The tree already holds the abandoned writes; the storage holds the truth.
  auto rebuilt = std::make_unique<Tree>(rules_.Indexes());
  storage_.Load(*rebuilt);
  streamOfSubscription_.clear();
  for (auto& [id, entry] : streams_) {
    entry.subscription = rebuilt->Subscribe(entry.path);
    streamOfSubscription_[entry.subscription] = id;
  }
  tree_ = std::move(rebuilt);
}

void DatabaseService::Deliver(const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    const char* name = change.kind == ChangeKind::Put ? "put" : "patch";
    auto event = std::make_shared<const std::string>(FormatEvent(name, EventData(change.relativePath, change.data)));
    for (SubscriptionId subscription : change.subscribers) {
      auto found = streamOfSubscription_.find(subscription);
      if (found == streamOfSubscription_.end()) continue;
      StreamEntry& stream = streams_.at(found->second);
      if (!stream.attached) {
        stream.early.push_back(event);
      } else if (auto sink = stream.sink.lock()) {
        sink->Send(event);
      }
    }
  }
}

std::variant<Reply, OpenedStream> DatabaseService::OpenStream(const Request& request) {
  const bool isOperator = IsOperator(request.authorization);
  if (!request.authorization.empty() && !isOperator) return ErrorReply(401, "the operator token is not valid");
  try {
    const Target target = ParseTarget(request.target);
    if (!target.parameters.empty()) throw InvalidInput("a subscription takes no query parameters");
    if (!isOperator && !rules_.MayRead(target.path)) {
      return ErrorReply(403, "not allowed to read " + FormatPath(target.path));
    }
    OpenedStream opened;
    opened.id = nextStream_++;
    StreamEntry entry;
    entry.path = target.path;
    entry.subscription = tree_->Subscribe(target.path);
    streamOfSubscription_[entry.subscription] = opened.id;
    streams_.emplace(opened.id, std::move(entry));
    opened.firstEvent = FormatEvent("put", EventData({}, tree_->Get(target.path)));
    return opened;
  } catch (const InvalidInput& e) {
    return ErrorReply(400, e.what());
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "request_failed", {{"method", "subscribe"}, {"message", e.what()}});
    return ErrorReply(500, "the subscription could not be opened");
  }
}

void DatabaseService::Attach(StreamId id, std::weak_ptr<EventSink> sink) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  StreamEntry& stream = found->second;
  stream.sink = std::move(sink);
  stream.attached = true;
  if (auto live = stream.sink.lock()) {
    for (auto& event : stream.early) live->Send(std::move(event));
  }
  stream.early.clear();
}

void DatabaseService::CloseStream(StreamId id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  tree_->Unsubscribe(found->second.subscription);
  streamOfSubscription_.erase(found->second.subscription);
  streams_.erase(found);
}

}  // namespace treedb

#include "treedb/server/database_service.h"

#include "treedb/core/normalize.h"
#include "treedb/server/free_memory.h"
#include "treedb/server/handoff.h"
#include "treedb/server/log.h"
#include "treedb/server/owner_hash.h"
#include "treedb/server/request_target.h"

#include <boost/asio/post.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace treedb {

namespace {

// A body from which on the memory of its write is given back to the system once committed.
constexpr std::size_t kLargeBodyBytes = 16 * 1024 * 1024;

// Takes "print=silent" out of a write's parameters; true when it was there.
bool TakeSilent(std::vector<std::pair<std::string, std::string>>& parameters) {
  bool silent = false;
  for (auto it = parameters.begin(); it != parameters.end();) {
    if (it->first != "print") {
      ++it;
      continue;
    }
    if (it->second != "silent") throw InvalidInput("print takes silent");
    silent = true;
    it = parameters.erase(it);
  }
  return silent;
}

// The stored form of a PUT's or PATCH's body at `path`; throws InvalidInput.
Value WriteValue(const std::string& method, const Path& path, const std::string& body) {
  if (method != "PATCH") return Normalize(ParseJson(body), path.size());
  Value children = ParseJson(body);
  if (!children.is_object()) throw InvalidInput("a PATCH body must be a JSON object");
  Value value = Value::object();
  for (auto it = children.begin(); it != children.end(); ++it) {
    const Path relative = ParsePath(it.key());
    if (relative.empty()) throw InvalidInput("a PATCH names an empty path");
    const Path full = Join(path, relative);
    if (full.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
    AppendMember(value, it.key(), Normalize(std::move(it.value()), full.size()));
  }
  return value;
}

// Gives back the pages of `text` that the parser has read: it never reads them again, and the
// text, as large as the body, would otherwise stand whole beside the nodes built from it.
std::function<void(std::size_t)> ReleaseParsed(const std::string& text) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  // Only whole pages of the text's own memory: from the first that starts inside it.
  std::uintptr_t released = (begin + page - 1) / page * page;
  return [begin, released](std::size_t parsed) mutable {
    const std::uintptr_t end = (begin + parsed) / page * page;
    if (end <= released) return;
    madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
    released = end;
  };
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
  return DumpJson(payload);
}

}  // namespace

void ReadWriteBody(Request& request, std::string_view target, std::string_view deviceSecret) {
  if (request.method != "PUT" && request.method != "PATCH") return;
  ReadBody read;
  try {
    read.target = ParseTarget(target);
  } catch (const InvalidInput&) {
    return;  // Handle answers it, in the order it checks a request
  }
  read.bytes = request.body.size();
  const bool large = read.bytes >= kLargeBodyBytes;
  try {
    // Only the operator writes whole collections; a client's writes go to rules that judge values.
    if (request.method == "PUT" && !request.authorization.empty()) {
      read.built = std::make_shared<BuiltValue>(
          BuildStoredForm(request.body, read.target.path.size(),
                          large ? ReleaseParsed(request.body) : std::function<void(std::size_t)>()));
      if (read.built->IsObject()) {
        read.built->Tag();  // made here too, rather than on the database thread
      } else {
        read.value = read.built->ToValue();  // a scalar or null: nothing to build
        read.built.reset();
      }
    } else {
      read.value = WriteValue(request.method, read.target.path, request.body);
    }
  } catch (const InvalidInput& e) {
    read.problem = e.what();
  }
  std::string().swap(request.body);
  try {
    read.secret = DeviceSecret(deviceSecret);
  } catch (const InvalidInput& e) {
    read.secretProblem = e.what();
  }
  // What parsing left free on this thread is of no use to the database thread, which builds
  // the tree next: give it back now rather than hold it through the write.
  if (large) ReturnFreeMemory();
  request.readBody = std::move(read);
}

std::string FormatEvent(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

DatabaseService::DatabaseService(boost::asio::io_context& io, Store& store, std::unique_ptr<Tree> tree, Rules rules,
                                 std::string operatorToken)
    : io_(io),
      store_(store),
      tree_(std::move(tree)),
      rules_(std::move(rules)),
      operatorToken_(std::move(operatorToken)) {
  store_.Start(*this);
}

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
  if (IsPlainRead(query)) {
    // A large node's text is made once per version, not once per read.
    NodeText text = tree_->Text(path);
    Reply reply;
    reply.body = text.json->text;
    reply.etag = std::move(text.tag);
    return reply;
  }
  Value value = tree_->Find(path, query);
  std::string tag = ComputeTag(value);
  return JsonReply(200, value, std::move(tag));
}

void DatabaseService::Handle(Request request, std::function<void(Reply)> done) {
  const bool isOperator = IsOperator(request.authorization);
  if (!request.authorization.empty() && !isOperator) {
    done(ErrorReply(401, "the operator token is not valid"));
    return;
  }
  try {
    Target target = request.readBody ? std::move(request.readBody->target) : ParseTarget(request.target);
    if (request.method == "GET") {
      // The tree may lag behind a store that other servers write to; a read waits until it has
      // caught up, so it sees every write answered before it came.
      store_.Sync([this, target, isOperator, done = std::move(done)](std::optional<Reply> failure) {
        if (failure) {
          done(std::move(*failure));
          return;
        }
        try {
          done(Read(target, isOperator));
        } catch (const InvalidInput& e) {
          done(ErrorReply(400, e.what()));
        } catch (const std::exception& e) {
          Log(LogLevel::Error, "request_failed", {{"method", "GET"}, {"message", e.what()}});
          done(ErrorReply(500, "the request could not be handled"));
        }
      });
      return;
    }
    if (request.method != "PUT" && request.method != "PATCH" && request.method != "DELETE") {
      Reply reply = ErrorReply(405, "method " + request.method + " is not allowed");
      reply.allow = "GET, PUT, PATCH, DELETE";
      done(std::move(reply));
      return;
    }
    StoreWrite write;
    write.silent = TakeSilent(target.parameters);
    if (!target.parameters.empty()) throw InvalidInput("writes take no query parameters but print=silent");
    write.path = std::move(target.path);
    if (!request.ifMatch.empty()) {
      if (request.method == "PATCH") throw InvalidInput("If-Match applies to PUT and DELETE only");
      write.ifMatch = StripTag(request.ifMatch);
    }
    if (request.method == "PATCH") write.kind = StoreWrite::Kind::Update;
    std::size_t bodyBytes = request.body.size();
    if (request.method == "DELETE") {
      write.value = nullptr;
    } else if (request.readBody) {
      if (!request.readBody->problem.empty()) throw InvalidInput(request.readBody->problem);
      write.value = std::move(request.readBody->value);
      write.built = std::move(request.readBody->built);
      bodyBytes = request.readBody->bytes;
    } else {
      write.value = WriteValue(request.method, write.path, request.body);
    }
    // The rules judge the write when it is applied, against the tree as the writes before it in
    // its commit leave it: two joiners in one commit must not both find the seat empty.
    write.rules = isOperator ? nullptr : &rules_;
    if (!request.readBody) {
      write.secret = DeviceSecret(request.deviceSecret);
    } else if (!request.readBody->secretProblem.empty()) {
      throw InvalidInput(request.readBody->secretProblem);
    } else {
      write.secret = std::move(request.readBody->secret);
    }
    if (write.rules != nullptr || !store_.TakesBuiltValues()) MakeValue(write);
    // A store that judges writes where it applies them, in its commit's order, gives the one
    // verdict that counts. Another store's writes are judged here, against the tree as it is; a
    // write whose condition already fails is left to the store, which answers it 412.
    if (write.rules != nullptr && !store_.JudgesWhenApplying() &&
        (!write.ifMatch || TagMatches(*tree_, write.path, *write.ifMatch))) {
      const WriteVerdict verdict = rules_.JudgeWrite(*tree_, Members(write), write.secret);
      if (verdict.refusal) {
        done(ErrorReply(verdict.refusal->status, verdict.refusal->message));
        return;
      }
    }
    write.done = std::move(done);
    write.large = bodyBytes >= kLargeBodyBytes;
    largeWritePending_ = largeWritePending_ || write.large;
    Enqueue(std::move(write));
  } catch (const InvalidInput& e) {
    done(ErrorReply(400, e.what()));
  } catch (const std::exception& e) {
    // Nothing was queued or changed; the server goes on serving the others.
    Log(LogLevel::Error, "request_failed", {{"method", request.method}, {"message", e.what()}});
    done(ErrorReply(500, "the request could not be handled"));
  }
}

void DatabaseService::Enqueue(StoreWrite write) {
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
  std::vector<StoreWrite> batch = std::move(pending_);
  pending_.clear();
  // The next commit is likely as large: room for it at once rather than grown a write at a time.
  pending_.reserve(batch.size());
  store_.Commit(std::move(batch));
  // The answers leave now: their connections' thread writes them while this one takes the
  // writes that came meanwhile into the next commit.
  HandOffNow();
  if (largeWritePending_) {
    // An import's parsed value, hundreds of megabytes, is freed by now; without this the
    // allocator would keep it for the life of the server.
    largeWritePending_ = false;
    ReturnFreeMemory();
  }
}

std::unique_ptr<Tree> DatabaseService::NewTree() const { return std::make_unique<Tree>(rules_.Indexes()); }

void DatabaseService::ReplaceTree(std::unique_ptr<Tree> tree, bool announce) {
  streamOfSubscription_.clear();
  for (auto& [id, entry] : streams_) {
    entry.subscription = tree->Subscribe(entry.path);
    streamOfSubscription_[entry.subscription] = id;
  }
  tree_ = std::move(tree);
  if (!announce) return;
  for (auto& [id, entry] : streams_) {
    for (auto& piece : FirstEvent(entry.path)) Send(entry, std::move(piece));
  }
}

std::vector<SharedTextPtr> DatabaseService::FirstEvent(const Path& path) const {
  // The value's text is the tree's shared one; only the frame around it is the event's.
  static const auto opening = std::make_shared<const SharedText>("event: put\ndata: {\"path\":\"/\",\"data\":");
  static const auto closing = std::make_shared<const SharedText>("}\n\n");
  return {opening, tree_->Text(path).json, closing};
}

void DatabaseService::Send(StreamEntry& stream, SharedTextPtr event) {
  if (!stream.attached) {
    stream.early.push_back(std::move(event));
  } else if (auto sink = stream.sink.lock()) {
    sink->Send(std::move(event));
  }
}

void DatabaseService::Publish(const std::vector<Change>& changes) {
  for (const auto& change : changes) {
    const char* name = change.kind == ChangeKind::Put ? "put" : "patch";
    // One text for every subscriber of the path.
    auto event = std::make_shared<const SharedText>(FormatEvent(name, EventData(change.relativePath, change.data)));
    for (SubscriptionId subscription : change.subscribers) {
      auto found = streamOfSubscription_.find(subscription);
      if (found == streamOfSubscription_.end()) continue;
      Send(streams_.at(found->second), event);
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
    opened.firstEvent = FirstEvent(target.path);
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

/*
 * Turns database operations into HTTP requests and the answers back into results. Answers are
 * parsed on the transport's network thread, and results are posted to the main thread queue, where
 * the caller's functions run. A transaction goes back and forth between the two: a GET fetches
 * value and tag, the main thread computes the new value, a conditional PUT stores it, and a lost
 * race starts another round from the value in the answer. A subscription shares one parser and one
 * value between its stream callbacks.
 */
#include "platform/database/http_database.h"

#include <stdexcept>

#include "platform/database/event_stream_parser.h"
#include "platform/database/subscription_value.h"
#include "treedb/core/path.h"
#include "treedb/core/percent_encoding.h"

namespace platform {

namespace {

// A conditional write gives up after this many attempts lost to other writers.
constexpr int kMaxTransactAttempts = 25;

std::string LastKey(const DatabasePath& path) { return path.empty() ? std::string() : path.back(); }

// Why an answer is not a success: the transport's reason, or the status with the server's message.
std::string AnswerProblem(const HttpResponse& response) {
  if (!response.error.empty()) return response.error;
  std::string message;
  // Parsing without exceptions gives a discarded value for a body that is not JSON, which fails
  // the object test, so only the status is told. With an "error" text the result reads like "the
  // server answered 403: denied".
  DatabaseJson body = DatabaseJson::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    message = body["error"].get<std::string>();
  return "the server answered " + std::to_string(response.status) + (message.empty() ? "" : ": " + message);
}

// A read's answer as a result: 200 with JSON is the value; anything else is a failure.
DatabaseResult ReadResult(const std::string& key, const HttpResponse& response) {
  if (response.status != 200) return DatabaseResult::Failure(AnswerProblem(response));
  // A body of null parses and becomes Nothing in FromJson; an empty body does not parse and is a
  // failure.
  DatabaseJson value = DatabaseJson::parse(response.body, nullptr, false);
  if (value.is_discarded()) return DatabaseResult::Failure("the server answered broken JSON");
  return DatabaseResult::FromJson(key, std::move(value));
}

}  // namespace

// What one transaction keeps across its rounds. The callbacks share it, so it lives until the last
// of them is gone.
struct HttpDatabase::Transaction {
  DatabasePath path;
  UpdateFunction update;
  TransactDone done;
  int attempts = 0;
};

HttpDatabase::HttpDatabase(const std::string& address, MainThreadQueue& mainThread, Log& log, HttpTimings timings)
    : base_(address), mainThread_(mainThread), log_(log) {
  if (base_.rfind("http://", 0) != 0 && base_.rfind("https://", 0) != 0)
    throw std::invalid_argument("the database address must start with http:// or https://, not \"" + address + "\"");
  if (base_.find_first_of("?# \t\r\n") != std::string::npos)
    throw std::invalid_argument("the database address must be a plain address without query or blanks, not \"" +
                                address + "\"");
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  // Making the transport starts its thread, so this waits until the address has passed the checks.
  transport_ = std::make_unique<HttpTransport>(timings);
}

HttpDatabase::~HttpDatabase() = default;

// The keys "rooms" and "a" give base_ plus "/rooms/a.json", the root "/.json". Each key is encoded
// by itself, so the slashes between keys stay separators. Without an order, equalTo and
// limitToLast are not sent.
std::string HttpDatabase::Url(const DatabasePath& path, const DatabaseQueryShape& query) const {
  std::string url = base_;
  if (path.empty()) url += "/";
  for (std::size_t i = 0; i < path.size(); ++i) url += "/" + treedb::PercentEncode(path[i]);
  url += ".json";
  if (query.order == DatabaseQueryShape::Order::None) return url;
  auto parameter = [&url, first = true](const char* name, const DatabaseJson& value) mutable {
    url += first ? "?" : "&";
    first = false;
    url += std::string(name) + "=" + treedb::PercentEncode(value.dump());
  };
  parameter("orderBy", DatabaseJson(query.order == DatabaseQueryShape::Order::Key ? "$key" : query.child));
  if (query.equalTo) parameter("equalTo", DatabaseJson(*query.equalTo));
  if (query.limitToLast) parameter("limitToLast", DatabaseJson(*query.limitToLast));
  return url;
}

std::vector<std::string> HttpDatabase::WriteHeaders() const {
  if (DeviceSecret().empty()) return {};
  return {"X-Device-Secret: " + DeviceSecret()};
}

void HttpDatabase::Read(const DatabasePath& path, const DatabaseQueryShape& query, ReadDone done) {
  // The key and the printable path are copied into the callback, as the reference to path may be
  // gone when the answer comes.
  transport_->Send({"GET", Url(path, query), "", {}}, [this, key = LastKey(path), where = treedb::FormatPath(path),
                                                       done = std::move(done)](HttpResponse r) {
    DatabaseResult result = ReadResult(key, r);
    if (result.IsFailure()) log_.Warning("database read of " + where + " failed: " + result.Error());
    mainThread_.Post([done, result = std::move(result)] { done(result); });
  });
}

void HttpDatabase::Write(const DatabasePath& path, DatabaseJson value) {
  transport_->Send({"PUT", Url(path), value.dump(), WriteHeaders()},
                   [this, where = treedb::FormatPath(path)](HttpResponse r) {
                     if (r.status < 200 || r.status > 299)
                       log_.Warning("database write to " + where + " dropped: " + AnswerProblem(r));
                   });
}

void HttpDatabase::Subscribe(const DatabasePath& path, ChangeReport report) {
  // Network thread only, from here on: the stream's parser and value.
  struct State {
    EventStreamParser parser;
    SubscriptionValue value;
    std::shared_ptr<ChangeReport> report;
  };
  // State is shared because the three callbacks need the same parser and value. The report has a
  // pointer of its own, so that what is posted to the main thread holds only the report and not
  // the state in use on the network thread.
  auto state = std::make_shared<State>(State{EventStreamParser(), SubscriptionValue(LastKey(path), path.size()),
                                             std::make_shared<ChangeReport>(std::move(report))});
  auto deliver = [this, state](DatabaseResult result) {
    mainThread_.Post([report = state->report, result = std::move(result)] { (*report)(result); });
  };
  StreamHandler handler;
  // Half an event left from a broken connection must not run into the first event of the next.
  handler.onOpen = [state] { state->parser.Reset(); };
  handler.onBytes = [state, deliver](std::string_view bytes) {
    bool keep = true;
    bool fits = state->parser.Feed(bytes, [&](const ServerEvent& event) {
      // One piece may complete several events; once one asks for the connection to be dropped,
      // those after it in the piece are skipped.
      if (!keep) return;
      SubscriptionValue::Outcome outcome = state->value.OnEvent(event);
      if (outcome.report) deliver(std::move(*outcome.report));
      keep = !outcome.dropConnection;
    });
    if (!fits) {
      // The precise reason goes to the value here, since the transport afterwards calls onLost
      // with just its general one about a dropped stream.
      if (auto lost = state->value.OnConnectionLost("the server sent an event that is too large")) deliver(*lost);
      return false;
    }
    return keep;
  };
  handler.onLost = [this, state, deliver, where = treedb::FormatPath(path)](const std::string& reason) {
    if (auto lost = state->value.OnConnectionLost(reason)) {
      log_.Warning("database subscription to " + where + " lost, reconnecting: " + reason);
      deliver(std::move(*lost));
    }
  };
  transport_->OpenStream(Url(path), std::move(handler));
}

void HttpDatabase::Transact(const DatabasePath& path, UpdateFunction update, TransactDone done) {
  auto transaction = std::make_shared<Transaction>(Transaction{path, std::move(update), std::move(done)});
  transport_->Send({"GET", Url(path), "", {}},
                   [this, alive = std::weak_ptr<bool>(alive_), transaction](HttpResponse r) {
                     DatabaseResult current = ReadResult(LastKey(transaction->path), r);
                     mainThread_.Post([this, alive, transaction, current = std::move(current), tag = r.etag]() mutable {
                       // alive_ goes with the client, so a step that comes up later ends here
                       // without touching it, and done is not called.
                       if (alive.expired()) return;
                       if (current.IsFailure()) {
                         transaction->done(false, current);
                         return;
                       }
                       TransactStep(transaction, std::move(current), std::move(tag));
                     });
                   });
}

void HttpDatabase::TransactStep(std::shared_ptr<Transaction> transaction, DatabaseResult current, std::string tag) {
  if (tag.empty()) {
    transaction->done(false, DatabaseResult::Failure("the server sent no tag for a conditional write"));
    return;
  }
  // Counted before the test, so 25 rounds may write and entering the 26th gives up.
  if (++transaction->attempts > kMaxTransactAttempts) {
    transaction->done(false, DatabaseResult::Failure("gave up: others kept writing the value first"));
    return;
  }
  // The update runs again in each round with the value then current, so it must decide from its
  // argument. No value means cancel, reported as false together with the value it saw.
  std::optional<DatabaseJson> next = transaction->update(current);
  if (!next) {
    transaction->done(false, current);
    return;
  }
  std::string body = next->dump();
  std::vector<std::string> headers = WriteHeaders();
  headers.push_back("If-Match: " + tag);
  transport_->Send({"PUT", Url(transaction->path), std::move(body), std::move(headers)},
                   [this, alive = std::weak_ptr<bool>(alive_), transaction](HttpResponse r) {
                     std::string key = LastKey(transaction->path);
                     mainThread_.Post([this, alive, transaction, r = std::move(r), key]() {
                       if (alive.expired()) return;
                       if (r.status == 412) {
                         // Someone wrote first; the answer carries the value now stored and its tag.
                         TransactStep(transaction, ReadResult(key, HttpResponse{200, r.body, r.etag, ""}), r.etag);
                       } else if (r.status >= 200 && r.status <= 299) {
                         // The status is set to 200 because ReadResult takes no other, while a
                         // write may also succeed with 201, for example.
                         transaction->done(true, ReadResult(key, HttpResponse{200, r.body, r.etag, ""}));
                       } else {
                         transaction->done(false, DatabaseResult::Failure(AnswerProblem(r)));
                       }
                     });
                   });
}

}  // namespace platform

/*
 * Builds paths and query shapes as values, checks the caller's input and passes the request to the
 * backend behind the client pointer. Extending a reference or a query returns a changed copy, so
 * one can be kept and extended in several directions. Requests reach the backend's virtual methods
 * through client(), which refuses an unset reference.
 */
#include "platform/database/database_client.h"

#include <stdexcept>

#include "treedb/core/key.h"
#include "treedb/core/normalize.h"
#include "treedb/core/path.h"

namespace platform {

namespace {

// KeyProblem yields a text only for a bad key; `what` tells the caller which argument was at
// fault.
void CheckKey(const std::string& key, const char* what) {
  if (auto problem = treedb::KeyProblem(key))
    throw std::invalid_argument(std::string(what) + " \"" + key + "\" is not valid: " + *problem);
}

}  // namespace

DatabaseReference DatabaseClient::Root() { return DatabaseReference(this, {}); }

DatabaseClient& DatabaseReference::client() const {
  if (!client_) throw std::logic_error("the database is not connected");
  return *client_;
}

DatabaseReference DatabaseReference::Child(const std::string& key) const {
  // Called only for its throw: an unset reference fails as not connected before the key is looked
  // at.
  client();
  CheckKey(key, "database key");
  // Tested before the key is added: with a limit of 32, a path of 31 keys may grow by one and a
  // path of 32 may not.
  if (path_.size() >= treedb::kMaxDepth)
    throw std::invalid_argument("database path " + PathText() + " is too deep for another key");
  DatabasePath path = path_;
  path.push_back(key);
  return DatabaseReference(client_, std::move(path));
}

std::string DatabaseReference::PathText() const { return treedb::FormatPath(path_); }

DatabaseQuery DatabaseReference::OrderByKey() const {
  client();
  DatabaseQueryShape shape;
  shape.order = DatabaseQueryShape::Order::Key;
  return DatabaseQuery(*this, shape);
}

DatabaseQuery DatabaseReference::OrderByChild(const std::string& child) const {
  client();
  CheckKey(child, "query child");
  DatabaseQueryShape shape;
  shape.order = DatabaseQueryShape::Order::Child;
  shape.child = child;
  return DatabaseQuery(*this, shape);
}

// The empty braces give a default shape, whose Order::None asks for the whole value.
void DatabaseReference::Read(ReadDone done) const { client().Read(path_, {}, std::move(done)); }

void DatabaseReference::WriteRawJson(const std::string& json) const {
  // Fetched first, so an unset reference throws std::logic_error even when the JSON is bad as
  // well.
  DatabaseClient& target = client();
  // The last argument turns parse exceptions off; bad text comes back as a discarded value, tested
  // next.
  DatabaseJson value = DatabaseJson::parse(json, nullptr, false);
  if (value.is_discarded()) throw std::invalid_argument("raw JSON for " + PathText() + " does not parse: " + json);
  // The stored form is checked here so a caller learns of a bad key at once, not from a server log.
  try {
    treedb::Normalize(value, path_.size());
  } catch (const treedb::InvalidInput& e) {
    // Rethrown so that callers meet one exception type for bad input, with the path in the
    // message.
    throw std::invalid_argument("raw JSON for " + PathText() + " cannot be stored: " + e.what());
  }
  target.Write(path_, std::move(value));
}

// The text becomes a JSON string without being parsed: the text 7 is stored as "7", not as a
// number.
void DatabaseReference::WriteText(const std::string& text) const { client().Write(path_, DatabaseJson(text)); }

void DatabaseReference::WriteNumber(std::int64_t number) const { client().Write(path_, DatabaseJson(number)); }

void DatabaseReference::Subscribe(ChangeReport report) const { client().Subscribe(path_, std::move(report)); }

void DatabaseReference::Transact(UpdateFunction update, TransactDone done) const {
  client().Transact(path_, std::move(update), std::move(done));
}

DatabaseQuery DatabaseQuery::EqualTo(const std::string& text) const {
  DatabaseQueryShape shape = shape_;
  // The shape holds a single value to match, so a second EqualTo replaces the first instead of
  // narrowing it.
  shape.equalTo = text;
  return DatabaseQuery(reference_, shape);
}

DatabaseQuery DatabaseQuery::LimitToLast(int count) const {
  // Zero and negative counts are refused here, so a shape built this way has a limit of 1 or more,
  // or none.
  if (count < 1) throw std::invalid_argument("a query limit must be at least 1, not " + std::to_string(count));
  DatabaseQueryShape shape = shape_;
  shape.limitToLast = count;
  return DatabaseQuery(reference_, shape);
}

void DatabaseQuery::Read(ReadDone done) const { reference_.client().Read(reference_.Path(), shape_, std::move(done)); }

}  // namespace platform

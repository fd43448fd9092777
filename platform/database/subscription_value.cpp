/*
 * Applies each stream event to a copy of the held value and commits it only once it has parsed,
 * applied and normalized. Every unusable event goes through Broken, which asks for the connection
 * to be dropped and shares the once-per-outage flag with OnConnectionLost.
 */
#include "platform/database/subscription_value.h"

#include "treedb/core/normalize.h"
#include "treedb/core/path.h"
#include "treedb/core/tree.h"

namespace platform {

SubscriptionValue::Outcome SubscriptionValue::OnEvent(const ServerEvent& event) {
  if (event.name == "cancel")
    return Broken("the server ended the subscription" + (event.data.empty() ? "" : ": " + event.data));
  if (event.name != "put" && event.name != "patch") return {};

  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test catches.
  DatabaseJson message = DatabaseJson::parse(event.data, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("path") || !message["path"].is_string() ||
      !message.contains("data"))
    return Broken("the server sent a broken " + event.name + " event");
  treedb::Change change;
  change.kind = event.name == "put" ? treedb::ChangeKind::Put : treedb::ChangeKind::Patch;
  if (change.kind == treedb::ChangeKind::Patch && !message["data"].is_object())
    return Broken("the server sent a patch event without an object");
  // A copy, because ApplyChange or Normalize may throw; value_ then still holds the last good
  // state.
  DatabaseJson next = value_;
  try {
    change.relativePath = treedb::ParsePath(message["path"].get<std::string>());
    change.data = std::move(message["data"]);
    treedb::ApplyChange(next, change);
    // Back in the stored form and key order, so that an equal value compares equal however
    // the events that built it were cut.
    next = treedb::Normalize(next, depth_);
  } catch (const treedb::InvalidInput& e) {
    return Broken(std::string("the server sent an event that cannot be applied: ") + e.what());
  }

  // Cleared even when the value turns out unchanged: any applied event ends the outage, so the
  // next loss is reported again.
  errorReported_ = false;
  if (reported_ && next == value_) return {};
  reported_ = true;
  value_ = std::move(next);
  return {DatabaseResult::FromJson(key_, value_), false};
}

std::optional<DatabaseResult> SubscriptionValue::OnConnectionLost(const std::string& reason) {
  if (errorReported_) return std::nullopt;
  errorReported_ = true;
  return DatabaseResult::Failure(reason);
}

SubscriptionValue::Outcome SubscriptionValue::Broken(const std::string& reason) {
  Outcome outcome;
  outcome.dropConnection = true;
  // Empty if this outage was already reported; the connection is dropped all the same.
  outcome.report = OnConnectionLost(reason);
  return outcome;
}

}  // namespace platform

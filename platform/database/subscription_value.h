#pragma once
// SubscriptionValue: the value a subscription holds, kept current from the events of its
// stream, and the decision which reports its subscriber gets. The first value is always
// reported; after that only a value that really differs from the last one reported, so a
// reconnection that finds the value unchanged reports nothing. A lost connection is reported
// as an error once per outage.

#include <optional>
#include <string>

#include "platform/database/database_result.h"
#include "platform/database/event_stream_parser.h"

namespace platform {

class SubscriptionValue {
 public:
  // `key` is the last key of the subscribed path; `depth` its number of keys.
  SubscriptionValue(std::string key, std::size_t depth) : key_(std::move(key)), depth_(depth) {}

  struct Outcome {
    std::optional<DatabaseResult> report;  // what to tell the subscriber, if anything
    bool dropConnection = false;           // the stream is unusable (broken event, cancelled)
  };
  // Applies one event of the stream: "put" and "patch" change the value, "keep-alive" and
  // unknown events change nothing, "cancel" and a broken event drop the connection.
  Outcome OnEvent(const ServerEvent& event);
  // The connection was lost or refused for `reason`: an error report, unless one was already
  // given since the last value arrived.
  std::optional<DatabaseResult> OnConnectionLost(const std::string& reason);

  const DatabaseJson& value() const { return value_; }

 private:
  Outcome Broken(const std::string& reason);

  std::string key_;
  std::size_t depth_;
  DatabaseJson value_;
  bool reported_ = false;
  bool errorReported_ = false;
};

}  // namespace platform

#pragma once
// DatabaseResult: how a read completes and what a change report carries. Exactly one of:
// nothing (no value at the path, or nothing matched the query), a snapshot, or a failure with
// its reason (the server could not be reached, refused, answered an error or broken JSON).

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/database/data_snapshot.h"

namespace platform {

class DatabaseResult {
 public:
  static DatabaseResult Nothing() { return DatabaseResult(std::nullopt, ""); }
  static DatabaseResult Of(DataSnapshot snapshot) { return DatabaseResult(std::move(snapshot), ""); }
  // `error` should say what went wrong; an empty reason is replaced by a generic one.
  static DatabaseResult Failure(std::string error) {
    return DatabaseResult(std::nullopt, error.empty() ? "database error" : std::move(error));
  }
  // Nothing for null, a snapshot under `key` for any other value.
  static DatabaseResult FromJson(const std::string& key, DatabaseJson value) {
    return value.is_null() ? Nothing() : Of(DataSnapshot(key, std::move(value)));
  }

  bool IsNothing() const { return !snapshot_ && error_.empty(); }
  bool HasValue() const { return snapshot_.has_value(); }
  bool IsFailure() const { return !error_.empty(); }

  // The snapshot; throws std::logic_error when there is none (check HasValue first).
  const DataSnapshot& Snapshot() const {
    if (!snapshot_) throw std::logic_error("a database result without a value has no snapshot");
    return *snapshot_;
  }
  // The reason of a failure; empty otherwise.
  const std::string& Error() const { return error_; }

 private:
  DatabaseResult(std::optional<DataSnapshot> snapshot, std::string error)
      : snapshot_(std::move(snapshot)), error_(std::move(error)) {}
  std::optional<DataSnapshot> snapshot_;
  std::string error_;
};

}  // namespace platform

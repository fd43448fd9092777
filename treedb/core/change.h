#pragma once
// What a write changed for the subscriptions of one path, and how a subscriber applies it.

#include "treedb/core/path.h"
#include "treedb/core/value.h"

#include <cstdint>
#include <vector>

namespace treedb {

using SubscriptionId = std::uint64_t;

enum class ChangeKind {
  Put,    // `data` is the new value at `relativePath` (null when it was deleted)
  Patch,  // `data` is an object of paths below `relativePath` ("a/b") to their new values
};

// What one write changed for the subscriptions of one path.
struct Change {
  Path subscribedPath;
  std::vector<SubscriptionId> subscribers;  // every subscription of subscribedPath
  ChangeKind kind = ChangeKind::Put;
  Path relativePath;  // where below subscribedPath the change applies; empty for the path itself
  Value data;
};

// Applies a change report to a copy of the subscribed value, giving the new value at the
// subscribed path. Lets a subscriber keep its value current without reading again.
void ApplyChange(Value& subscribedValue, const Change& change);

}  // namespace treedb

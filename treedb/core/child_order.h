#pragma once
// Child order: how children sort when a query orders them by one of their own children (or by
// their value): children without it first, then false, true, numbers ascending, strings by
// bytes, objects; children that tie are ordered by key.

#include "treedb/core/value.h"

#include <string>

namespace treedb {

// The class of a value in child order, in ascending order.
enum class Rank { Absent, False, True, Number, String, Object };

// The rank of `value`; null, an empty object or a missing value (nullptr) are Absent.
Rank RankOf(const Value* value);

// What child order compares for one child: its rank, its scalar (null for Absent and Object,
// which compare equal within their rank) and its key for ties.
struct OrderEntry {
  Rank rank = Rank::Absent;
  Value scalar;
  std::string key;
};

// The entry for the child named `key` whose ordering value is `value` (nullptr when absent).
OrderEntry MakeOrderEntry(const Value* value, std::string key);

// Compares rank and scalar only: <0, 0 or >0.
int CompareOrderValues(const OrderEntry& a, const OrderEntry& b);

// Full child order, ties broken by key order.
struct OrderEntryLess {
  bool operator()(const OrderEntry& a, const OrderEntry& b) const;
};

}  // namespace treedb

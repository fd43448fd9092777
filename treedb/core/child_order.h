#pragma once
// Child order: how children sort when a query orders them by one of their own children (or by
// their value): children without it first, then false, true, numbers ascending, strings by
// bytes, objects; children that tie are ordered by key.

#include "treedb/core/scalar.h"

#include <cstdint>
#include <string_view>

namespace treedb {

// The class of a value in child order, in ascending order.
enum class Rank : std::uint8_t { Absent, False, True, Number, String, Object };

// What child order compares for one child: its rank, its scalar (for numbers and strings;
// objects compare equal within their rank) and its key for ties. An entry points at the
// scalar and the key it was made from, which must outlive it: the tree's indexes hold millions
// of entries, so they refer to what the tree stores instead of copying it.
class OrderEntry {
 public:
  OrderEntry() = default;
  // The entry of the child `key` whose ordering value is `value` (nullptr or a null scalar when
  // the child has none).
  OrderEntry(const Scalar* value, std::string_view key);
  // The entry of the child `key` whose ordering value is an object.
  static OrderEntry OfObject(std::string_view key);

  Rank rank() const { return rank_; }
  const Scalar* scalar() const { return scalar_; }
  std::string_view key() const { return {key_, keySize_}; }

 private:
  const Scalar* scalar_ = nullptr;
  const char* key_ = nullptr;
  std::uint32_t keySize_ = 0;
  Rank rank_ = Rank::Absent;
};

// Compares rank and scalar only: <0, 0 or >0.
int CompareOrderValues(const OrderEntry& a, const OrderEntry& b);

// Full child order, ties broken by key order.
struct OrderEntryLess {
  bool operator()(const OrderEntry& a, const OrderEntry& b) const;
};

}  // namespace treedb

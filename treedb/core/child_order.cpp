#include "treedb/core/child_order.h"

#include "treedb/core/key.h"

namespace treedb {
namespace {

int CompareNumbers(const Value& a, const Value& b) {
  // Integers compare exactly; only a mix with a fraction goes through double.
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned()) {
        auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      // One is signed: a negative signed value sorts first, otherwise both fit in uint64.
      const Value& s = a.is_number_unsigned() ? b : a;
      if (s.get<std::int64_t>() < 0) return a.is_number_unsigned() ? 1 : -1;
      auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

Rank RankOf(const Value* value) {
  if (value == nullptr || value->is_null()) return Rank::Absent;
  if (value->is_boolean()) return value->get<bool>() ? Rank::True : Rank::False;
  if (value->is_number()) return Rank::Number;
  if (value->is_string()) return Rank::String;
  if (value->is_object() && value->empty()) return Rank::Absent;
  return Rank::Object;
}

OrderEntry MakeOrderEntry(const Value* value, std::string key) {
  OrderEntry entry;
  entry.rank = RankOf(value);
  if (entry.rank == Rank::Number || entry.rank == Rank::String) entry.scalar = *value;
  entry.key = std::move(key);
  return entry;
}

int CompareOrderValues(const OrderEntry& a, const OrderEntry& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == Rank::Number) return CompareNumbers(a.scalar, b.scalar);
  if (a.rank == Rank::String) {
    const int c = a.scalar.get_ref<const std::string&>().compare(b.scalar.get_ref<const std::string&>());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 0;
}

bool OrderEntryLess::operator()(const OrderEntry& a, const OrderEntry& b) const {
  const int byValue = CompareOrderValues(a, b);
  if (byValue != 0) return byValue < 0;
  return CompareKeys(a.key, b.key) < 0;
}

}  // namespace treedb

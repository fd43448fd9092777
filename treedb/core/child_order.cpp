/*
 * Sorts children by rank first, and by their value only within the number and string ranks. The
 * OrderEntry constructor settles the rank once through RankOf, CompareOrderValues compares rank
 * and value, and OrderEntryLess turns to the keys when those tie. Entries hold pointers to the
 * scalar and the key bytes, so both must stay in place while an entry is in use.
 */
#include "treedb/core/child_order.h"

#include "treedb/core/key.h"

namespace treedb {
namespace {

template <typename T>
int Compare(T x, T y) {
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareNumbers(const Scalar& a, const Scalar& b) {
  using Kind = Scalar::Kind;
  // Integers compare exactly; only a mix with a fraction goes through double.
  if (a.kind() == Kind::Fraction || b.kind() == Kind::Fraction) {
    auto asDouble = [](const Scalar& s) {
      if (s.kind() == Kind::Signed) return static_cast<double>(s.AsSigned());
      if (s.kind() == Kind::Unsigned) return static_cast<double>(s.AsUnsigned());
      return s.AsFraction();
    };
    return Compare(asDouble(a), asDouble(b));
  }
  if (a.kind() == Kind::Signed && b.kind() == Kind::Signed) return Compare(a.AsSigned(), b.AsSigned());
  // At least one is unsigned: a negative signed value sorts first, otherwise both fit in uint64.
  if (a.kind() == Kind::Signed && a.AsSigned() < 0) return -1;
  if (b.kind() == Kind::Signed && b.AsSigned() < 0) return 1;
  // Neither number is negative here, so comparing both as unsigned keeps their order; -1 against
  // an unsigned 3 has already returned -1 above.
  return Compare(a.AsUnsigned(), b.AsUnsigned());
}

Rank RankOf(const Scalar* value) {
  if (value == nullptr) return Rank::Absent;
  switch (value->kind()) {
    case Scalar::Kind::Null:
      return Rank::Absent;
    case Scalar::Kind::False:
      return Rank::False;
    case Scalar::Kind::True:
      return Rank::True;
    case Scalar::Kind::Text:
      return Rank::String;
    default:
      return Rank::Number;
  }
}

}  // namespace

OrderEntry::OrderEntry(const Scalar* value, std::string_view key)
    : scalar_(value), key_(key.data()), keySize_(static_cast<std::uint32_t>(key.size())), rank_(RankOf(value)) {
  // The other ranks are compared without a scalar, so the pointer is kept just for the two ranks
  // whose scalar CompareOrderValues dereferences.
  if (rank_ != Rank::Number && rank_ != Rank::String) scalar_ = nullptr;
}

OrderEntry OrderEntry::OfObject(std::string_view key) {
  OrderEntry entry(nullptr, key);
  // The constructor ranks a null pointer as Absent, so the object rank has to be set afterwards.
  entry.rank_ = Rank::Object;
  return entry;
}

int CompareOrderValues(const OrderEntry& a, const OrderEntry& b) {
  if (a.rank() != b.rank()) return a.rank() < b.rank() ? -1 : 1;
  if (a.rank() == Rank::Number) return CompareNumbers(*a.scalar(), *b.scalar());
  if (a.rank() == Rank::String) return Compare(a.scalar()->text().compare(b.scalar()->text()), 0);
  return 0;
}

bool OrderEntryLess::operator()(const OrderEntry& a, const OrderEntry& b) const {
  const int byValue = CompareOrderValues(a, b);
  if (byValue != 0) return byValue < 0;
  return CompareKeys(a.key(), b.key()) < 0;
}

}  // namespace treedb

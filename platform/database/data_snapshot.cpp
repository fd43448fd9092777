/*
 * Reads typed values and children out of a snapshot's JSON, answering with nothing or an empty
 * list where the type does not fit. Children are new snapshots holding copies, so they may outlive
 * their parent.
 */
#include "platform/database/data_snapshot.h"

#include <cmath>

namespace platform {

std::string DataSnapshot::AsText() const { return value_.is_string() ? value_.get<std::string>() : value_.dump(); }

std::optional<std::int64_t> DataSnapshot::AsInteger() const {
  // An unsigned value above INT64_MAX is turned away before the cast: 9223372036854775808 gives
  // nothing, not a negative number.
  if (value_.is_number_integer() && !(value_.is_number_unsigned() && value_.get<std::uint64_t>() > INT64_MAX))
    return value_.get<std::int64_t>();
  if (value_.is_number_float()) {
    // 3.0 gives 3 and 3.5 gives nothing; NaN fails the range comparisons and gives nothing too.
    double d = value_.get<double>();
    // 2^63 is the first double outside the range; the cast is only defined inside it.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool DataSnapshot::HasChild(const std::string& key) const { return value_.is_object() && value_.contains(key); }

std::optional<DataSnapshot> DataSnapshot::Child(const std::string& key) const {
  if (!HasChild(key)) return std::nullopt;
  return DataSnapshot(key, value_.at(key));
}

std::vector<DataSnapshot> DataSnapshot::Children() const {
  std::vector<DataSnapshot> children;
  if (!value_.is_object()) return children;
  for (auto it = value_.begin(); it != value_.end(); ++it) children.emplace_back(it.key(), it.value());
  return children;
}

}  // namespace platform

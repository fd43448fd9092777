/*
 * Accepts a name only if std::from_chars uses it to the end, so "12a", "+5" and "2147483648" give
 * nothing.
 */
#include "menus/level_number.h"

#include <charconv>

namespace menus {

std::optional<std::int32_t> ParseLevelNumber(std::string_view name) {
  std::int32_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (name.empty() || ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace menus

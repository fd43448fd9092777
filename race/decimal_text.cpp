/*
 * Accepts a number only when parsing stopped exactly at the text's end, so "12a" and "+5" give
 * nothing.
 */
#include "race/decimal_text.h"

#include <charconv>

namespace race {

std::optional<std::int32_t> ParseDecimal32(const std::string& text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace race

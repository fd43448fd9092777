/*
 * Parses with std::from_chars and accepts the number only if every character was used, so "12a"
 * gives nothing.
 */
#include "words/decimal_text.h"

#include <charconv>

namespace words {

std::optional<std::int32_t> ParseDecimal32(std::string_view text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace words

#pragma once
// Decimal texts as the game reads them from preferences, scene object names and database values.

#include <cstdint>
#include <optional>
#include <string_view>

namespace words {

// The whole text as a decimal 32-bit integer (an optional leading "-"); nothing for the empty
// text, other characters, or a number outside the 32-bit range.
std::optional<std::int32_t> ParseDecimal32(std::string_view text);

}  // namespace words

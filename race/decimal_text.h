#pragma once
// Decimal texts as the race reads them from preferences and match records.

#include <cstdint>
#include <optional>
#include <string>

namespace race {

// The whole text as a decimal 32-bit integer (an optional leading "-"); nothing for the empty
// text, other characters, or a number outside the 32-bit range.
std::optional<std::int32_t> ParseDecimal32(const std::string& text);

}  // namespace race

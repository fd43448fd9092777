#pragma once
// Level tiles are named by their level number in decimal digits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace menus {

// The 32-bit number that `name` spells in decimal digits (an optional leading minus); nothing
// when the name is anything else.
std::optional<std::int32_t> ParseLevelNumber(std::string_view name);

}  // namespace menus

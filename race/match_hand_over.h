#pragma once
// MatchHandOver: what the match start hands to the race board, one value made once, from the
// match record a joiner read or from the colours an opener drew.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace race {

struct MatchHandOver {
  // The match's key under "Games".
  std::string key;
  // The 25 colour words of the board, row after row, "gray" (the empty cell) last.
  std::vector<std::string> gameColors;
  // The 9 colour words of the target, row after row.
  std::vector<std::string> targetColors;
  // The opponent's star rating; nothing when it could not be read, and the race shows none.
  std::optional<std::int32_t> opponentStar;
};

}  // namespace race

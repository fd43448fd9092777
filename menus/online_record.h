#pragma once
// The figures the scoreboard shows, from the two online counters kept on the phone.

#include <cstdint>

namespace menus {

struct OnlineRecord {
  std::int32_t game = 0;  // online games
  std::int32_t win = 0;   // online wins
  std::int32_t lose = 0;  // games minus wins (negative when wins ran ahead)
  std::int32_t avr = 0;   // share of wins in per cent
  std::int32_t star = 0;  // star rating (outside 0 to 5 only for counters the game never writes)
};

// The record for `game` games and `win` wins. The share is win / game × 100 in single precision,
// rounded half to even (12.5 gives 12, 37.5 gives 38); 0 without games. Counters the game never
// writes (negative, wins above games, extremes) give wrapped or clamped figures, never a fault.
OnlineRecord MakeOnlineRecord(std::int32_t game, std::int32_t win);

}  // namespace menus

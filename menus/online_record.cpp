#include "menus/online_record.h"

#include <cmath>
#include <limits>

#include "race/star_rating.h"

namespace menus {

namespace {

// Rounds half to even (the default rounding mode) and clamps to the 32-bit range, since a float
// outside it has no integer to convert to.
std::int32_t RoundShare(float share) {
  constexpr float kLimit = 2147483648.0f;  // 2^31, exact in a float
  float rounded = std::nearbyint(share);
  if (std::isnan(rounded)) return 0;
  if (rounded >= kLimit) return std::numeric_limits<std::int32_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

OnlineRecord MakeOnlineRecord(std::int32_t game, std::int32_t win) {
  OnlineRecord record;
  record.game = game;
  record.win = win;
  // Unsigned subtraction wraps instead of overflowing for counters far apart.
  record.lose = static_cast<std::int32_t>(static_cast<std::uint32_t>(game) - static_cast<std::uint32_t>(win));
  if (game != 0) {
    // Single precision on purpose: 1 of 200 must give exactly 0.5 and round to 0.
    float share = static_cast<float>(win) / static_cast<float>(game) * 100.0f;
    record.avr = RoundShare(share);
    record.star = race::StarRating(game, win);
  }
  return record;
}

}  // namespace menus

/*
 * Rates the player from saved preferences or from text counters, both through StarRating, so the
 * two round alike.
 */
#include "race/static_class_for_online_game.h"

#include "platform/prefs/preferences.h"
#include "race/star_rating.h"
#include "words/decimal_text.h"
#include "words/preference_keys.h"

namespace race {

std::int32_t StaticClassForOnlineGame::GetStarNumber(const platform::Preferences& prefs) {
  return StarRating(prefs.GetInt(words::keys::kGameCount, 0), prefs.GetInt(words::keys::kWinCount, 0));
}

// "10" games and "7" wins give 35 / 10, so "3".
std::string StaticClassForOnlineGame::GetStar() {
  return std::to_string(
      StarRating(words::ParseDecimal32(gameCount).value_or(0), words::ParseDecimal32(winCount).value_or(0)));
}

}  // namespace race

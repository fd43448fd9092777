#include "race/static_class_for_online_game.h"

#include "platform/prefs/preferences.h"
#include "puzzle/preference_keys.h"
#include "race/decimal_text.h"
#include "race/star_rating.h"

namespace race {

std::int32_t StaticClassForOnlineGame::GetStarNumber(const platform::Preferences& prefs) {
  return StarRating(prefs.GetInt(puzzle::keys::kGameCount, 0), prefs.GetInt(puzzle::keys::kWinCount, 0));
}

std::string StaticClassForOnlineGame::GetStar() {
  return std::to_string(StarRating(ParseDecimal32(gameCount).value_or(0), ParseDecimal32(winCount).value_or(0)));
}

}  // namespace race

#include "race/static_class_for_online_game.h"

#include <charconv>

#include "platform/prefs/preferences.h"
#include "puzzle/preference_keys.h"
#include "race/star_rating.h"

namespace race {

namespace {

// The whole text as a decimal 32-bit integer, or 0.
std::int32_t ParseCounter(const std::string& text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::int32_t StaticClassForOnlineGame::GetStarNumber(const platform::Preferences& prefs) {
  std::int32_t games = prefs.GetInt(puzzle::keys::kGameCount, 0);
  if (games == 0) return 0;
  return StarRating(games, prefs.GetInt(puzzle::keys::kWinCount, 0));
}

std::string StaticClassForOnlineGame::GetStar() {
  return std::to_string(StarRating(ParseCounter(gameCount), ParseCounter(winCount)));
}

}  // namespace race

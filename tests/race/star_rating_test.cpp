/*
 * Checks the star rating in three forms: computed from numbers, read from the preferences, and
 * made from the static text counters. All three follow the same rule, wins times five divided by
 * games with the fraction cut off, and give 0 when there are no games.
 */
#include <gtest/gtest.h>

#include "platform/prefs/preferences.h"
#include "race/star_rating.h"
#include "race/static_class_for_online_game.h"
#include "support/temp_dir.h"

namespace race {
namespace {

struct RatingCase {
  int games, wins, rating;
};

TEST(StarRating, TruncatesWinsTimesFiveOverGames) {
  // For example, 2 wins in 3 games give 10 / 3 = 3, and 199 in 200 give 995 / 200 = 4. In the last
  // case the product is 5,000,000,000, too large for 32 bits although the quotient fits.
  const RatingCase cases[] = {{0, 0, 0},
                              {0, 7, 0},
                              {1, 0, 0},
                              {1, 1, 5},
                              {3, 1, 1},
                              {3, 2, 3},
                              {4, 3, 3},
                              {6, 1, 0},
                              {200, 199, 4},
                              // a win counter run ahead of the games: above 5, never an overflow
                              {1, 2, 10},
                              {3, 1'000'000'000, 1'666'666'666}};
  for (const auto& c : cases)
    EXPECT_EQ(StarRating(c.games, c.wins), c.rating) << c.games << " games, " << c.wins << " wins";
}

TEST(StarRating, OwnRatingReadsThePreferencesWithAbsentAsZero) {
  testing_support::TempDir dir;
  platform::Preferences prefs(dir.path() / "prefs.json", [](const std::string&) {});
  prefs.SetInt("winCount", 3);
  EXPECT_EQ(StaticClassForOnlineGame::GetStarNumber(prefs), 0) << "no games played";
  prefs.SetInt("gameCount", 4);
  EXPECT_EQ(StaticClassForOnlineGame::GetStarNumber(prefs), 3);
}

TEST(StarRating, TextFormOverTheTextCounters) {
  struct TextCase {
    const char *games, *wins, *rating;
  };
  // Text that is not a number, in either counter, gives 0 instead of an error.
  const TextCase cases[] = {{"", "", "0"},   {"0", "5", "0"}, {"4", "3", "3"},
                            {"1", "1", "5"}, {"x", "1", "0"}, {"2", "one", "0"}};
  for (const auto& c : cases) {
    StaticClassForOnlineGame::gameCount = c.games;
    StaticClassForOnlineGame::winCount = c.wins;
    EXPECT_EQ(StaticClassForOnlineGame::GetStar(), c.rating) << c.games << "/" << c.wins;
  }
  // The counters are static and would otherwise carry the last case into later tests.
  StaticClassForOnlineGame::gameCount.clear();
  StaticClassForOnlineGame::winCount.clear();
}

}  // namespace
}  // namespace race

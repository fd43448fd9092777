#pragma once
// StaticClassForOnlineGame: what crosses from the home scene to the race scene. A holder with
// no instances; its members live as long as the process, start absent (empty) and survive every
// scene load. Nothing in it is saved. Everything runs on the main thread, so nothing is locked.

#include <cstdint>
#include <string>

#include "race/match_hand_over.h"

namespace platform {
class Preferences;
}

namespace race {

// A player's online counters, as the player record in the database names them.
struct Player {
  Player(std::int32_t games, std::int32_t wins) : game(games), win(wins) {}
  std::int32_t game;  // online matches begun
  std::int32_t win;   // online matches won
};

class StaticClassForOnlineGame {
 public:
  StaticClassForOnlineGame() = delete;

  // The colours and the opponent's rating of the match that starts, set by the match start in
  // one piece; the race board copies the colours at each set-up.
  static inline MatchHandOver match;
  // The key of the current match under "Games"; empty while no match is current.
  static inline std::string gameId;
  // Text counters behind GetStar; the game keeps its counters in preferences instead.
  static inline std::string gameCount;
  static inline std::string winCount;
  // The promoted game's link, read from the database; empty until one is read.
  static inline std::string newGameLink;

  // The player's own star rating from the preferences "gameCount" and "winCount" (absent: 0).
  static std::int32_t GetStarNumber(const platform::Preferences& prefs);
  // The same rule over the text counters gameCount and winCount, as decimal digits; "0" when
  // gameCount is 0, absent or not a number, and a winCount that is not a number counts as 0.
  static std::string GetStar();
};

}  // namespace race

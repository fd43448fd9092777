/*
 * Builds paths and queries from the caller's root reference without reading or writing anything
 * itself, the deeper ones going through Player and Match so that a moved node carries its children
 * along.
 */
#include "matchmaking/database_tree.h"

#include "words/match_states.h"

namespace matchmaking {

using platform::DatabaseQuery;
using platform::DatabaseReference;

DatabaseReference Player(const DatabaseReference& root, const std::string& playerId) {
  return root.Child(kPlayers).Child(playerId);
}
DatabaseReference PlayerLevel(const DatabaseReference& root, const std::string& playerId) {
  return Player(root, playerId).Child(kLevel);
}
DatabaseReference PlayerGame(const DatabaseReference& root, const std::string& playerId) {
  return Player(root, playerId).Child(kGame);
}
DatabaseReference PlayerWin(const DatabaseReference& root, const std::string& playerId) {
  return Player(root, playerId).Child(kWin);
}
DatabaseReference MatchCounter(const DatabaseReference& root) { return root.Child(kGames).Child(kCount); }
DatabaseReference Match(const DatabaseReference& root, const std::string& matchKey) {
  return root.Child(kGames).Child(matchKey);
}
DatabaseReference MatchState(const DatabaseReference& root, const std::string& matchKey) {
  return Match(root, matchKey).Child(kState);
}
DatabaseReference MatchUserOtherStar(const DatabaseReference& root, const std::string& matchKey) {
  return Match(root, matchKey).Child(kUserOtherStar);
}
DatabaseReference NewGame(const DatabaseReference& root) { return root.Child(kNewGame); }

// Asks through the players node, not the record's own path, so a hit comes back as a map with the
// id as a child, which is what the sign-in tests with HasChild.
DatabaseQuery PlayerIdCheck(const DatabaseReference& root, const std::string& playerId) {
  return root.Child(kPlayers).OrderByKey().EqualTo(playerId);
}
// The limit counts among waiting matches only; the counter beside them under Games has no state
// child, so the filter leaves it out.
DatabaseQuery WaitingMatch(const DatabaseReference& root, int newest) {
  return root.Child(kGames).OrderByChild(kState).EqualTo(words::kStateWaiting).LimitToLast(newest);
}

}  // namespace matchmaking

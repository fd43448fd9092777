#pragma once
// The tree of the shared database as the game reads and writes it: the keys, the paths built
// from the root reference, the queries and the player record text (the match states are
// words/match_states.h).
//
//   players / <player id>               {"game":0,"win":0,"level":0}
//   Games / count                       text of the newest match key
//   Games / <match key>                 the match record (match_record.h), with "state"
//   NewGame                             "GameName", "GameLink" of the promotion panel
//   Notifications / count, <key>        published notification texts (read by services/)

#include <string>

#include "platform/database/database_client.h"

namespace matchmaking {

// Root nodes and children.
inline constexpr const char* kPlayers = "players";
inline constexpr const char* kGames = "Games";
inline constexpr const char* kNewGame = "NewGame";
inline constexpr const char* kCount = "count";
inline constexpr const char* kGame = "game";
inline constexpr const char* kWin = "win";
inline constexpr const char* kLevel = "level";
inline constexpr const char* kState = "state";
inline constexpr const char* kGameColors = "gameColors";
inline constexpr const char* kTargetColors = "targetColors";
inline constexpr const char* kUserOpenStar = "userOpenStar";
inline constexpr const char* kUserOtherStar = "userOtherStar";
inline constexpr const char* kGameName = "GameName";
inline constexpr const char* kGameLink = "GameLink";

// The record a sign-in creates, exactly as peers and the database rules expect it.
inline constexpr const char* kNewPlayerRecord = "{\"game\":0,\"win\":0,\"level\":0}";

// Paths from the root reference. Each throws std::invalid_argument for a key the database does
// not accept (an empty id, a key holding "/" or "."), and std::logic_error when `root` is unset.
platform::DatabaseReference Player(const platform::DatabaseReference& root, const std::string& playerId);
platform::DatabaseReference PlayerLevel(const platform::DatabaseReference& root, const std::string& playerId);
platform::DatabaseReference PlayerGame(const platform::DatabaseReference& root, const std::string& playerId);
platform::DatabaseReference PlayerWin(const platform::DatabaseReference& root, const std::string& playerId);
platform::DatabaseReference MatchCounter(const platform::DatabaseReference& root);
platform::DatabaseReference Match(const platform::DatabaseReference& root, const std::string& matchKey);
platform::DatabaseReference MatchState(const platform::DatabaseReference& root, const std::string& matchKey);
platform::DatabaseReference MatchUserOtherStar(const platform::DatabaseReference& root, const std::string& matchKey);
platform::DatabaseReference NewGame(const platform::DatabaseReference& root);

// The queries.
// "players" ordered by key, equal to the id: the player's record under its id, or nothing.
platform::DatabaseQuery PlayerIdCheck(const platform::DatabaseReference& root, const std::string& playerId);
// "Games" ordered by "state", equal to "waiting", the last `newest`: the newest waiting matches
// (by default the one newest), or nothing. The server's rules allow at most 10.
platform::DatabaseQuery WaitingMatch(const platform::DatabaseReference& root, int newest = 1);

}  // namespace matchmaking

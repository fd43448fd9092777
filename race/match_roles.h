#pragma once
// What the race board asks of the matchmaking folder, which it may not include. The match-search
// controller and the database manager implement these; the race finds them by type in the scene
// (the manager is kept alive across scene loads) and gets an empty ref when there is none.

#include <cstdint>
#include <string>

namespace race {

// The match search (matchmaking's OnlineGameConnection) as the finish panel uses it.
class MatchSearchRole {
 public:
  virtual ~MatchSearchRole() = default;
  // Starts looking for the next match; the match start then sets the board up again.
  virtual void StartOnlineGameRequest() = 0;
  // Ends the search and closes its match.
  virtual void EndOnlineGameRequest() = 0;
};

// The database writes of the end of a match (matchmaking's DBManager). Issued, never awaited.
class MatchReportRole {
 public:
  virtual ~MatchReportRole() = default;
  // Writes `state` as text at "Games" / matchKey / "state".
  virtual void WriteMatchState(const std::string& matchKey, const std::string& state) = 0;
  // Writes `wins` as a number at "players" / playerId / "win".
  virtual void WritePlayerWins(const std::string& playerId, std::int32_t wins) = 0;
};

}  // namespace race

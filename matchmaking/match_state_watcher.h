#pragma once
// MatchStateWatcher: DBManager's watch over the state of every match this phone opened or
// joined. "playing" counts a game once and starts the race, a finish state ends it; it also
// repairs a match left behind. The manager owns one and forwards its operations to it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/database/database_client.h"
#include "platform/engine/ref.h"

namespace platform {
class FieldVisitor;
}

namespace matchmaking {

class DBManager;

class MatchStateWatcher {
 public:
  explicit MatchStateWatcher(DBManager& manager) : manager_(manager) {}

  // Subscribes to the state of `matchKey`. A joiner passes the opener's rating, which its race
  // then shows; an opener reads its opponent's rating when the match starts.
  void Watch(const std::string& matchKey, std::optional<std::int32_t> openerStar = std::nullopt);
  // DBManager::HandleValueChanged and FixPastGameDataDB (see there).
  void HandleValueChanged(const std::string& matchKey, const platform::DatabaseResult& args);
  void FixPastGameDataDB();

  // Reports the fields below to the driver's state under their names.
  void VisitFields(platform::FieldVisitor& fields) const;

  // The opener's rating of each match this phone joined: the joiner's race shows it.
  std::map<std::string, std::int32_t> openerStars;
  // The last state reported per match, so a subscription that reports again changes nothing.
  std::map<std::string, std::string> lastStates;
  // The matches whose start was counted and begun.
  std::set<std::string> startedMatches;

 private:
  platform::Ref<MatchStateWatcher> Self();
  void StartRace(std::optional<std::int32_t> opponentStar);
  void WritePlayerGames(std::int32_t games);

  DBManager& manager_;
};

}  // namespace matchmaking
